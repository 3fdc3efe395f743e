// The sinks of a sample and the settings: each a short forward from the object's fields to the
// free functions of outputs/ and settings/.

#include "app/main_dialog_box.h"
#include "common/system_time.h"
#include "outputs/http_report.h"
#include "outputs/log_record.h"
#include "settings/settings_store.h"

void MainDialogBox::WriteLogRecord(const SYSTEMTIME& timeStamp, double temperature, double humidity) {
  // Logging off: nothing is formatted, and what was kept for it goes.
  if (outputFilename.empty()) {
    log.Write(outputFilename, std::string());
    return;
  }
  log.Write(outputFilename, FormatLogRecord(TimeStampOf(timeStamp), Reading{temperature, humidity}));
}

void MainDialogBox::WriteKeptRecords() {
  log.WriteKeptRecords(outputFilename);
}

void MainDialogBox::RestoreKeptRecords() {
  log.RestoreKeptRecords();
}

void MainDialogBox::KeepRecordsForNextStart() {
  log.KeepForNextStart(outputFilename);
}

// The time stamp is not sent: the request carries only the reading.
void MainDialogBox::SendHttpReport(const SYSTEMTIME&, double temperature, double humidity) {
  SendReport(outputHttpUrl, Reading{temperature, humidity});
}

// Loading only reads, so a key that the user may read but not change still gives its settings.
void MainDialogBox::LoadSettings() {
  LoadSettingsFromRegistry(outputFilename, outputHttpUrl);
}

std::string MainDialogBox::SaveSettings() {
  return SaveSettingsToRegistry(outputFilename, outputHttpUrl);
}
