#pragma once
// What the user is doing, as far as notifications go (SHQueryUserNotificationState).
namespace tapmira {

// The values of Windows' QUERY_USER_NOTIFICATION_STATE, and Unknown when the query failed.
enum class UserNotificationState {
    Unknown = 0,
    NotPresent = 1,            // screen saver, locked, or another user's session in front
    Busy = 2,                  // something runs full screen
    RunningD3dFullScreen = 3,  // a game or a film in exclusive full screen
    PresentationMode = 4,
    AcceptsNotifications = 5,
    QuietTime = 6,  // the first hour after a new user's first sign-in
    App = 7,        // a Store app in front, full screen
};

// Callable from any thread.
class NotificationState {
  public:
    virtual ~NotificationState() = default;
    virtual UserNotificationState user_notification_state() = 0;
};

}  // namespace tapmira
