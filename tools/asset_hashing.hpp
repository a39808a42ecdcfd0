// The pure steps of the asset embedder: finding inline scripts and style
// elements in a page and hashing script text for the content security policy.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.hpp"
#include "common/sha256.hpp"

namespace qm::tools {

// Browsers hash script text with LF line ends whatever the file holds.
inline std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// "'sha256-<base64>'": a source expression for script-src or style-src.
inline std::string hash_source(std::string_view text) {
  const Sha256Digest digest = sha256(normalize_line_ends(text));
  return "'sha256-" + base64_encode(digest) + "'";
}

inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(text.substr(at, hit - at)).append(to);
  }
  out.append(text.substr(at));
  return out;
}

// A script or style element: its opening tag and the raw text up to its closing tag.
struct RawTextElement {
  std::string name;             // "script" or "style"
  std::string_view opening;     // "<script ...>"
  std::string_view content;     // exactly the text between the tags
};

namespace detail {

inline bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

inline bool ends_tag_name(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const char c = text[at];
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

inline std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (starts_with_nocase(text, at, word)) return at;
  }
  return std::string_view::npos;
}

}  // namespace detail

// The script and style elements of a page in document order; comments are
// skipped. Throws on an unterminated tag, comment or element: a broken page
// must fail the build rather than ship with a wrong hash.
inline std::vector<RawTextElement> raw_text_elements(std::string_view html) {
  std::vector<RawTextElement> found;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) throw std::runtime_error("unterminated comment");
      at = end + 3;
      continue;
    }
    std::string name;
    for (const char* candidate : {"script", "style"}) {
      const std::string_view word = candidate;
      if (detail::starts_with_nocase(html, at + 1, word) && detail::ends_tag_name(html, at + 1 + word.size())) {
        name = word;
      }
    }
    if (name.empty()) {
      ++at;
      continue;
    }
    // The opening tag ends at the first '>' outside a quoted attribute value.
    std::size_t end = at + 1 + name.size();
    char quote = 0;
    for (; end < html.size(); ++end) {
      const char c = html[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= html.size()) throw std::runtime_error("unterminated <" + name + "> tag");
    const std::size_t content_start = end + 1;
    const std::size_t close = detail::find_nocase(html, "</" + name, content_start);
    if (close == std::string_view::npos) throw std::runtime_error("unclosed <" + name + "> element");
    found.push_back({name, html.substr(at, content_start - at), html.substr(content_start, close - content_start)});
    at = close;
  }
  return found;
}

// The hashes of the page's inline scripts (those with text), in document order.
inline std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  for (const RawTextElement& element : raw_text_elements(html)) {
    if (element.name == "script" && !element.content.empty()) hashes.push_back(hash_source(element.content));
  }
  return hashes;
}

// Style elements whose opening tag lacks `nonce="<placeholder>"`; once a
// style nonce is in the policy, such an element would be blocked.
inline std::vector<std::string_view> styles_without_nonce(std::string_view html, std::string_view placeholder) {
  const std::string attribute = "nonce=\"" + std::string(placeholder) + "\"";
  std::vector<std::string_view> missing;
  for (const RawTextElement& element : raw_text_elements(html)) {
    if (element.name == "style" && element.opening.find(attribute) == std::string_view::npos) {
      missing.push_back(element.opening);
    }
  }
  return missing;
}

}  // namespace qm::tools
