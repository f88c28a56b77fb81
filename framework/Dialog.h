// The dialog framework layer: dialogs and pages built from templates, found by control id.
//
// How a dialog uses it (SetChartDlgIds.h is generated from the template's control names):
//   using namespace SetChartDlgIds;
//   class CSetChartDlg : public CDialog {
//   public:
//       explicit CSetChartDlg(QWidget* parent = nullptr) : CDialog(IDD, parent) {
//           MapClick(IDC_SET, [this] { OnOK(); });            // "message map": clicks by id
//       }
//       float m_fTMin = 0;
//   protected:
//       void DoDataExchange(CDataExchange& dx) override { dx.Text(IDC_T_MIN, m_fTMin); }
//   };
//   CSetChartDlg dlg(this); if (dlg.DoModal() == IDOK) ...      // modal: 1 OK, 2 cancel/close box
//
// - The constructor builds every control of ":/templates/<id>.json" as a Qt widget at its
//   template rectangle (dialog units -> pixels from the template font), fixed window size.
// - GetDlgItem(id) / Item<QLineEdit>(id) find controls; SetDlgItemText, EnableItem help.
// - Adopt<T>(id) puts a control class of ours (CDxAlarmStatic, a chart...) in place of
//   the template's plain static, same id and rectangle; call it in the constructor.
// - UpdateData(true) copies controls into members through DoDataExchange, false the
//   reverse; a text that does not parse stops it with a prompt and the focus on that edit.
// - A tab page is a CDialog of a "child" template: construct it, then Create(tabCtrl).
// - Enter and Escape key-downs never reach the dialog's controls (they would close it or
//   press a button); OnOK/OnCancel are reached only through buttons 1/2 and the close box.
// - SetTimer/KillTimer/OnTimer: window timers by id; a tick that falls due while one runs
//   arrives once afterwards, and timers keep firing under modal prompts.
// - Prompts: ShowPrompt / AskYesNo (Prompt.h); tests swap them for a recorder.
// - Tests: ShowModeless() initialises and shows without blocking; ClickItem, ChooseItem
//   and FireTimer do what a click, a drop-down choice or a timer tick does.
#pragma once

#include "DialogTemplate.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <functional>
#include <map>
#include <string>

class CDialog;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// One data exchange pass between a dialog's controls and its members.
class CDataExchange {
  public:
    CDataExchange(CDialog& dialog, bool saveAndValidate)
        : m_dlg(dialog), m_bSaveAndValidate(saveAndValidate) {}

    bool SaveAndValidate() const { return m_bSaveAndValidate; }
    // Set once a text did not parse; every later exchange of this pass is skipped.
    bool Failed() const { return m_bFailed; }

    void Text(int id, int& value);      // "%d"
    void Text(int id, unsigned& value); // "%u", no sign
    void Text(int id, float& value);    // six significant digits
    void Text(int id, double& value);   // fifteen significant digits
    void Text(int id, QString& value);
    void Text(int id, std::string& value); // UTF-8
    void CBIndex(int id, int& index);      // drop-down selection, -1 for none
    void Check(int id, int& value);        // 0 or 1

  private:
    template <class T> void Whole(int id, T& value, const char* message);
    bool Skip(int id) const;
    void Fail(int id, const char* message);

    CDialog& m_dlg;
    bool m_bSaveAndValidate;
    bool m_bFailed = false;
};

class CDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CDialog(int templateId, QWidget* parent = nullptr);
    ~CDialog() override;

    int TemplateId() const { return m_templateId; }
    // False when the template was missing or malformed (the dialog is then empty).
    bool IsBuilt() const { return m_bBuilt; }
    const DialogUnits& Units() const { return m_units; }

    // Runs the dialog modally and returns how it ended: IDOK or IDCANCEL.
    int DoModal();
    // Runs the dialog as the application's main window until it ends, returning how it
    // ended: an ordinary top-level window (own task-bar entry), modal to nothing.
    int RunAsMainWindow();
    // Initialises and shows the dialog without waiting for it to end (tests, tools).
    void ShowModeless();
    // Makes this page a modeless child of `parent` (a tab control's page) and initialises it.
    bool Create(QWidget* parent);

    QWidget* GetDlgItem(int id) const { return m_items.value(id); }
    template <class T> T* Item(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    void EnableItem(int id, bool enable);
    bool IsItemEnabled(int id) const;

    // Replaces the template's control `id` by a new T(args..., this) with the same
    // rectangle, id and stacking; returns it. Call before the dialog is initialised.
    template <class T, class... Args> T* Adopt(int id, Args&&... args) {
        T* widget = new T(std::forward<Args>(args)..., this);
        Replace(id, widget);
        return widget;
    }

    bool UpdateData(bool saveAndValidate = true);

    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    bool HasTimer(int id) const { return m_timers.count(id) != 0; }

    // Routes clicks of button `id` and selection changes of drop-down `id` to handlers.
    void MapClick(int id, std::function<void()> handler);
    void MapSelChange(int id, std::function<void()> handler);

    void EndDialog(int result);

    // Test entry points: what a click or a tick does, without a pointer or a clock.
    void ClickItem(int id);
    void ChooseItem(int id, int index); // a drop-down choice by the user
    void FireTimer(int id) { OnTimer(id); }

  protected:
    virtual bool OnInitDialog(); // default: members to controls; true
    virtual void DoDataExchange(CDataExchange& dx);
    virtual void OnOK();     // controls to members, then ends with IDOK
    virtual void OnCancel(); // ends with IDCANCEL
    virtual void OnTimer(int id);

    void timerEvent(QTimerEvent* event) override;
    void accept() override;
    void reject() override;

  private:
    void Build(const DialogTemplate& t);
    void Replace(int id, QWidget* widget);
    void InitOnce();

    int m_templateId;
    bool m_bBuilt = false;
    bool m_bInitialised = false;
    bool m_bChild = false;
    DialogUnits m_units;
    QHash<int, QWidget*> m_items;
    std::map<int, int> m_timers; // our id -> Qt timer id
};

// Consumes key-downs of Enter and Escape in a window and every widget later added to
// it. Installed by every CDialog; exposed for windows that are not CDialogs.
void InstallKeyFilter(QWidget* root);
