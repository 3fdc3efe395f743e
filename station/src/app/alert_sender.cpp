#include "app/alert_sender.h"

#include <ctime>

#include "core/command_line.h"
#include "store/transaction.h"

namespace station {

namespace {

// How often the queue is looked at for notifications that fell due: a new one is delivered
// within this of its commit.
constexpr std::chrono::seconds kQueueInterval{1};
constexpr std::size_t kDueBatch = 20;

std::int64_t Now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

AlertNotice NoticeFor(const StoredAlertRule& stored, const AlertEvent& event, const DeliveryConfig& config) {
  AlertNotice notice;
  notice.ruleId = stored.id;
  notice.rule = stored.rule;
  notice.stationId = stored.stationPublicId;
  notice.stationName = stored.stationName;
  notice.event = event;
  notice.publicUrl = config.publicUrl;
  return notice;
}

DeliveryResult Deliver(const AlertNotice& notice, const AlertTarget& target, const DeliveryConfig& config) {
  if (target.kind == AlertTarget::Kind::kWebhook) {
    WebhookRequest request = WebhookRequestFor(notice, config.zone, target.plain);
    return PostWebhook(target.address, request.contentType, request.body, config.notifier, request.headers);
  }
  if (kThisPlatform == Platform::kWindows) {
    // serve refuses --smtp there: the reason is the build's, not a relay left out.
    return {false, 0, "mail is not available in the Windows build; use a webhook"};
  }
  if (config.smtpHostPort.empty() || config.mailFrom.empty()) {
    return {false, 0, "no mail relay: serve takes --smtp HOST:PORT and --mail-from ADDR"};
  }
  std::vector<std::string> to{target.address};
  return SendMail(config.smtpHostPort, config.smtpCredentialsFile, config.mailFrom, to,
                  MailMessage(notice, config.zone, config.mailFrom, to), config.notifier);
}

AlertSender::AlertSender(std::string dataFolder, DeliveryConfig config, std::function<void(const std::string&)> log)
    : dataFolder_(std::move(dataFolder)), config_(std::move(config)), log_(std::move(log)) {
  thread_ = std::thread([this] { Run(); });
}

AlertSender::~AlertSender() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void AlertSender::Run() {
  std::unique_ptr<Store> store;
  auto nextTick = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, kQueueInterval, [this] { return stopping_; })) return;
    }
    try {
      if (!store) store = std::make_unique<Store>(dataFolder_, Store::Mode::kExisting);
      if (std::chrono::steady_clock::now() >= nextTick) {
        Tick(*store);
        nextTick = std::chrono::steady_clock::now() + kTickInterval;
      }
      DeliverDue(*store);
    } catch (const std::exception& e) {
      // The database may be busy, full or gone for a moment: opened afresh at the next turn.
      log_(std::string("alerts: ") + e.what());
      store.reset();
    }
  }
}

void AlertSender::Tick(Store& store) {
  Transaction transaction(store);
  AlertChanges changes = store.StepAlertsOnTick(Now(), policy_);
  transaction.Commit();
  if (changes.dropped > 0) {
    log_("the alert queue is full: " + std::to_string(changes.dropped) + " older notification(s) dropped");
  }
}

void AlertSender::DeliverDue(Store& store) {
  std::vector<QueuedAlert> due;
  {
    Transaction read(store, Transaction::Kind::kRead);
    due = store.DueAlerts(Now(), kDueBatch);
  }
  for (const QueuedAlert& alert : due) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    std::optional<StoredAlertRule> stored = store.FindAlertRule(alert.ruleId);
    if (!stored) continue;  // removed meanwhile, with its queue
    AlertNotice notice = NoticeFor(*stored, alert.event, config_);
    DeliveryResult result = Deliver(notice, alert.target, config_);
    std::string what = "alert " + std::to_string(alert.ruleId) + " (" + stored->rule.name + ", " +
                       (alert.event.kind == AlertEvent::Kind::kFiring ? "firing" : "resolved") + ", " +
                       stored->stationName + " " + stored->stationPublicId + ")";
    Transaction transaction(store);
    if (result.delivered) {
      store.AlertDelivered(alert.id);
      transaction.Commit();
      log_(what + " delivered to " + alert.target.address);
      continue;
    }
    int failures = alert.failures + 1;
    RetryDecision decision = AfterFailure(policy_, alert.queuedAt, failures, Now());
    if (decision.drop) {
      store.AlertDropped(alert.id);
      transaction.Commit();
      log_(what + " given up, dropped after " + std::to_string(failures) + " failed attempts at " +
           alert.target.address + ": " + result.reason);
    } else {
      store.AlertFailed(alert.id, failures, decision.nextAttempt);
      transaction.Commit();
      log_(what + " failed at " + alert.target.address + " (" + result.reason + "), tried again in " +
           FormatDuration(decision.nextAttempt - Now()));
    }
  }
}

}  // namespace station
