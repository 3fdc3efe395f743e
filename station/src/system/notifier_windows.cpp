// TEMPORARY: alerts are not delivered yet in the Windows build; the WinHTTP webhook delivery
// replaces this file. Every delivery reports that it was not made, so the sender keeps trying as
// it does for any failed delivery.
#include "system/notifier.h"

namespace station {

namespace {
constexpr const char* kNotBuilt = "not delivered: not built yet";
}

DeliveryResult PostWebhook(const std::string&, const std::string&, const std::string&, const NotifierOptions&,
                           const std::vector<std::string>&) {
  return DeliveryResult{false, 0, kNotBuilt};
}

DeliveryResult SendMail(const std::string&, const std::string&, const std::string&, const std::vector<std::string>&,
                        const std::string&, const NotifierOptions&) {
  return DeliveryResult{false, 0, "mail is not available in the Windows build; use a webhook"};
}

MailCredentials ReadMailCredentials(const std::string&) {
  MailCredentials credentials;
  credentials.error = "mail is not available in the Windows build; use a webhook";
  return credentials;
}

}  // namespace station
