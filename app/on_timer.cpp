#include "app/main_dialog_box.h"
#include "common/system_time.h"
#include "monitor/schedule.h"
#include "monitor/status_text.h"
#include "res/resource.h"

// Each sink is handed to TakeSample bound to this object, so every output gets a reading of its
// own, and a failed reading skips only the sink it was taken for.
void MainDialogBox::OnTimer() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  WORD previousMinute = lastTickTime.wMinute;
  lastTickTime = now;

  TickPlan plan = PlanTick(previousMinute, now.wMinute, isShown);
  for (std::size_t i = 0; i < plan.count; ++i) {
    switch (plan.sinks[i]) {
      case TickSink::kLog: {
        bool sampled = false;
        TakeSample(*devices, now, [this, &sampled](const SYSTEMTIME& t, const Reading& r) {
          sampled = true;
          WriteLogRecord(t, r.temperature, r.humidity);
        });
        // No record this minute, but the kept ones may go to the file now.
        if (!sampled) WriteKeptRecords();
        break;
      }
      case TickSink::kReport:
        TakeSample(*devices, now,
                   [this](const SYSTEMTIME& t, const Reading& r) { SendHttpReport(t, r.temperature, r.humidity); });
        break;
      case TickSink::kStatus:
        TakeSample(*devices, now,
                   [this](const SYSTEMTIME& t, const Reading& r) { ShowStatus(t, r.temperature, r.humidity); });
        break;
    }
  }
}

void MainDialogBox::ShowStatus(const SYSTEMTIME& timeStamp, double temperature, double humidity) {
  // A sample only comes from a listed meter, but the list is checked rather than trusted.
  std::string deviceId = devices->empty() ? std::string() : DeviceIdText(devices->front());
  std::string text = FormatStatusText(deviceId, TimeStampOf(timeStamp), Reading{temperature, humidity});
  SetDlgItemTextA(window, IDC_STATUS, text.c_str());
}
