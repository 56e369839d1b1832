#pragma once
#include "platform/notification_state.h"

namespace tapmira {

class Win32NotificationState final : public NotificationState {
  public:
    UserNotificationState user_notification_state() override;
};

}  // namespace tapmira
