#pragma once
// Delivering alert notifications. One function sends one notice to one target (the sender thread
// and `alert test` alike); the sender thread, owned by serve, delivers what the database queues,
// retries with growing back-off, and steps the silence rules on the clock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/alert_message.h"
#include "core/delivery_schedule.h"
#include "core/time_zone.h"
#include "store/store.h"
#include "system/notifier.h"

namespace station {

struct DeliveryConfig {
  std::string smtpHostPort;  // empty: mail targets cannot be delivered
  std::string smtpCredentialsFile;
  std::string mailFrom;
  std::string publicUrl;
  NotifierOptions notifier;
  TimeZone zone;  // the time in the words of a notice
};

// The notice of a rule's change, naming the station by its public id and name.
AlertNotice NoticeFor(const StoredAlertRule& stored, const AlertEvent& event, const DeliveryConfig& config);

DeliveryResult Deliver(const AlertNotice& notice, const AlertTarget& target, const DeliveryConfig& config);

class AlertSender {
 public:
  // How often the silence rules are checked.
  static constexpr std::chrono::seconds kTickInterval{15};

  AlertSender(std::string dataFolder, DeliveryConfig config, std::function<void(const std::string&)> log);
  ~AlertSender();  // ends after the delivery in progress, if any
  AlertSender(const AlertSender&) = delete;
  AlertSender& operator=(const AlertSender&) = delete;

 private:
  void Run();
  void Tick(Store& store);
  void DeliverDue(Store& store);

  std::string dataFolder_;
  DeliveryConfig config_;
  DeliveryPolicy policy_;
  std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: started when everything above exists
};

}  // namespace station
