/*
 * Translates a WebKit permission request into the framework's permissions by testing its GObject
 * type. The first matching type decides, a type not listed becomes Other, and the returned list
 * has at least one entry.
 */
#include "framework/gtk/permission_kinds.hpp"

namespace qm::fw::gtk_backend {

std::vector<Permission> permission_kinds(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A media request is the one kind here that can ask for several things at once: a page wanting
    // microphone and camera gives {Microphone, Camera}.
    std::vector<Permission> asked;
    if (webkit_user_media_permission_is_for_audio_device(media)) asked.push_back(Permission::Microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) asked.push_back(Permission::Camera);
    if (webkit_user_media_permission_is_for_display_device(media)) asked.push_back(Permission::ScreenCapture);
    // Keeps the list from being empty when none of the three devices is named.
    if (asked.empty()) asked.push_back(Permission::Other);
    return asked;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {Permission::Geolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {Permission::Notifications};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {Permission::MediaDeviceList};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {Permission::PointerLock};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {Permission::MediaKeys};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {Permission::StorageAccess};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {Permission::Clipboard};
  return {Permission::Other};
}

}  // namespace qm::fw::gtk_backend
