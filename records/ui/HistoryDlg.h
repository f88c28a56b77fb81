// "历史曲线": the recorded rows of chosen sensors and quantities over a range, as an envelope per
// pixel column. Every read runs on the window's own job thread with its own connection; the
// window only copies results in.
#pragma once

#include "AppPaths.h"
#include "Dialog.h"
#include "HistoryView.h"
#include "RecordCsv.h"
#include "VibrationZones.h"

#include <array>
#include <memory>
#include <string>

class CHistoryPlot;
class HistoryReader;
class JobThread;

class CHistoryDlg : public CDialog {
    Q_OBJECT
  public:
    // Reads the file at `dbPath`; zone boundaries come from `paths`' "Config.ini".
    CHistoryDlg(std::string dbPath, const AppPaths& paths, QWidget* parent = nullptr);
    ~CHistoryDlg() override;

    CHistoryPlot* Plot() const { return m_plot; }
    const HistoryRange& Range() const { return m_range; }
    // Whether a read was asked for and has not come back.
    bool Reading() const { return m_asked != m_received; }
    // Whether a CSV export runs.
    bool Exporting() const { return m_bExporting; }

  protected:
    bool OnInitDialog() override;

  private:
    void OnPreset();
    void OnShowRange();
    void ShowRange(const HistoryRange& range);
    // Asks the job thread for the head of the file and, when `preset` >= 0, then shows that preset.
    void ReadHead(int preset);
    void Request();
    void OnEnvelope(int generation, std::shared_ptr<const Envelope> envelope, const HistoryHead& head);
    std::vector<int> ChosenColumns(std::vector<std::string>* names = nullptr) const;
    // "导出CSV" starts an export of the shown range; while it runs the same button cancels it.
    void OnExportCsv();
    void OnExportProgress(int percent);
    void OnExportDone(const CsvExport& result);

    std::string m_dbPath;
    const AppPaths& m_paths;
    CHistoryPlot* m_plot = nullptr;
    HistoryHead m_head;
    HistoryRange m_range;
    std::array<AlarmSettings, kSensorCount> m_alarm{};
    int m_asked = 0;
    int m_received = 0;
    // Used only on the job thread; made there at the first read.
    std::shared_ptr<HistoryReader> m_reader;
    bool m_bExporting = false;
    // Last: stopped and joined before the rest of the window goes. The export has a thread of
    // its own, so that the plot is drawn while it runs.
    std::unique_ptr<JobThread> m_jobs;
    std::unique_ptr<JobThread> m_export;
};
