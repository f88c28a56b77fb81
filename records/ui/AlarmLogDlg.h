// The alarm page (tab "报警记录"): every alarm row (a zone or temperature level changing, limits
// changed, a sensor or the line lost and back) is written to table `alarm` by the station, and
// what the database refuses waits there, in order, said here meanwhile; the page lists the
// latest 100, newest first, with what an engineer needs (see FormatAlarmRow), exports all of
// them and clears them. Rows
// that wait for acknowledgement stand out until "确认" (the selected row) or "全部确认" marks them
// with the time; acknowledging never deletes.
#pragma once

#include "AppPaths.h"
#include "Database.h"
#include "Dialog.h"
#include "Recorder.h"
#include "XTPButton.h"

#include <functional>

class QTableWidget;

class CAlarmLogDlg : public CDialog {
    Q_OBJECT
  public:
    // The page writes, reads and clears table `alarm` through `recorder` (on its writer thread,
    // results coming back by value) and exports to `paths`' desktop; both outlive it.
    CAlarmLogDlg(Recorder& recorder, const AppPaths& paths, QWidget* parent = nullptr);

    // Reads the latest 100 and the count again (at start and after a clear); new alarms are added
    // to the list as they are written, without reading it again.
    void RefreshAlarmList();
    // What the recorder says about alarms, on the window's thread.
    void TakeNotice(const RecorderNotice& notice);
    std::size_t WaitingAlarms() const { return m_recorder.Counts().waitingAlarms; }
    // While publishing, "清空" says how many alarms the broker has not yet acknowledged.
    void SetPublishing(bool publishing) { m_bPublishing = publishing; }
    QTableWidget* List() const;
    // Rows written that wait for acknowledgement, as last read or counted.
    int64_t Unacknowledged() const { return m_nUnacknowledged; }
    // The record shown in row `row` of the list (newest first).
    const AlarmRecord& Shown(int row) const { return m_shown[static_cast<std::size_t>(row)]; }

  signals:
    // The number of rows that wait for acknowledgement changed.
    void unacknowledgedChanged(int64_t count);

  protected:
    bool OnInitDialog() override;

  private:
    void ShowAlarms(const std::vector<AlarmRecord>& newestFirst, int64_t total);
    void AddWritten(const std::vector<AlarmRecord>& oldestFirst);
    void OnClear();
    // Asks, with `unpublished` added to the question, and clears on "是".
    void AskAndClear(const std::string& unpublished);
    void OnExport();
    void OnAcknowledge();
    void OnAcknowledgeAll();
    // Runs `acknowledge` on the recorder's thread, then reads the list and the count again.
    void RunAcknowledge(std::function<DatabaseResult(RecordDatabase&, int32_t now)> acknowledge);
    void SetUnacknowledged(int64_t count);
    void SetRow(int row, const AlarmRecord& alarm);
    // The line under the list: the note, or in red what went wrong.
    void ShowProblem(const std::string& text);
    void ShowNote();

    Recorder& m_recorder;
    const AppPaths& m_paths;
    int64_t m_nTotal = 0;
    int64_t m_nUnacknowledged = 0;
    std::vector<AlarmRecord> m_shown; // what each row of the list shows, newest first
    bool m_bProblem = false;
    bool m_bPublishing = false;
    QString m_strNote;
    CXTPButton m_btnClear;
    CXTPButton m_btnExport;
    CXTPButton m_btnAck;
    CXTPButton m_btnAckAll;
};
