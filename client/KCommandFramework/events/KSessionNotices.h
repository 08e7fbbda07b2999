// Turns what the session manager (session/KSessionManager.h) tells about
// itself into events: notice 223 with its three texts, and the "SESSION: id
// PARENT: id" debug line of level v, both on the component "KSessionManager".
// Installed by the event publisher when it comes into being.
#pragma once

namespace KSessionNotices {
void _Install();
}  // namespace KSessionNotices
