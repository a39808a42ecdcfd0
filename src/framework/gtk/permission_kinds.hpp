// What a WebKit permission request asks for, in the framework's terms.
#pragma once

#include <vector>

#include <webkit2/webkit2.h>

#include "framework/page_policies.hpp"

namespace qm::fw::gtk_backend {

std::vector<Permission> permission_kinds(WebKitPermissionRequest* request);

}  // namespace qm::fw::gtk_backend
