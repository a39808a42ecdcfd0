/*
 * Runs a script body in the page as a function whose parameter, argument, holds the given text.
 */
#include "framework/window.hpp"

#include "common/json.hpp"

namespace qm::fw {

Result<void> Window::call_with_result(std::string body, std::string argument, EvalCallback callback) {
  // Written as JSON so that quotes or backslashes in the text cannot end the string early. If
  // writing fails, nothing is evaluated and the callback is not called.
  auto literal = json::write(json::Value(std::move(argument)));
  if (!literal) return literal.error();
  return eval_with_result("((argument)=>{" + body + "})(" + literal.value() + ");", std::move(callback));
}

}  // namespace qm::fw
