// The alarm page (tab "报警记录"): every change of a sensor's vibration zone is written to table
// `alarm`; the page lists the latest 100, newest first, exports all of them and clears them.
#pragma once

#include "AppPaths.h"
#include "Database.h"
#include "Dialog.h"
#include "XTPButton.h"

#include <deque>

class QTableWidget;

class CAlarmLogDlg : public CDialog {
    Q_OBJECT
  public:
    // The page writes and reads table `alarm` through `db` and exports to `paths`' desktop; both
    // outlive it.
    CAlarmLogDlg(RecordDatabase& db, const AppPaths& paths, QWidget* parent = nullptr);

    // Zone changes in the order they happened. What the database refuses waits, in order, and is
    // tried again; the page says so meanwhile.
    void AddAlarms(const std::vector<AlarmRecord>& alarms);
    void RefreshAlarmList();
    std::size_t WaitingAlarms() const { return m_waiting.size(); }
    QTableWidget* List() const;
    // At the end of the run: a last try, and a prompt for any change the database still refuses.
    void FinishWaitingAlarms();

    enum Timer { kRetryTimer = 1 };
    static constexpr int kRetryMs = 500;

  protected:
    bool OnInitDialog() override;
    void OnTimer(int id) override;

  private:
    void WriteWaiting();
    void OnClear();
    void OnExport();
    // The line under the list: the note, or in red what went wrong.
    void ShowProblem(const std::string& text);

    RecordDatabase& m_db;
    const AppPaths& m_paths;
    std::deque<AlarmRecord> m_waiting;
    std::string m_strWaitReason;
    QString m_strNote;
    CXTPButton m_btnClear;
    CXTPButton m_btnExport;
};
