#include "platform/win32/notification_state_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace tapmira {

UserNotificationState Win32NotificationState::user_notification_state() {
    QUERY_USER_NOTIFICATION_STATE state{};
    if (FAILED(SHQueryUserNotificationState(&state))) return UserNotificationState::Unknown;
    if (state < QUNS_NOT_PRESENT || state > QUNS_APP) return UserNotificationState::Unknown;
    return static_cast<UserNotificationState>(state);
}

}  // namespace tapmira
