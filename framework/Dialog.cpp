/*
 * Builds Qt dialogs from templates and runs them in the classic dialog style. The CDialog
 * constructor installs a key filter, loads the template by id, creates one widget per control
 * through MakeControl and records those with an id in m_items, then routes buttons IDOK and
 * IDCANCEL to OnOK and OnCancel. Every run path goes through InitOnce, so OnInitDialog runs once;
 * by default it loads members into controls with UpdateData(false). UpdateData makes one
 * CDataExchange pass over DoDataExchange, whose typed exchanges parse texts with from_chars and
 * stop the pass at the first failure.
 */
#include "Dialog.h"

#include "Prompt.h"
#include "Resources.h"
#include "XTabCtrl.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QChildEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimerEvent>

#include <cfloat>
#include <charconv>
#include <cmath>

namespace {

// Swallows Enter, Return and Escape key-downs in every widget of one window; it is a child of the
// root, so it lives exactly as long as that window.
class KeyFilter : public QObject {
  public:
    // Widgets that already exist are covered here; widgets created later are reached through
    // ChildAdded.
    explicit KeyFilter(QWidget* root) : QObject(root), m_root(root) { Watch(root); }

    // Installs this filter on the object and recursively on its widget children; non-widget
    // children such as layouts are not watched.
    void Watch(QObject* object) {
        object->installEventFilter(this);
        for (QObject* child : object->children()) {
            if (child->isWidgetType()) {
                Watch(child);
            }
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A new widget is watched at once, and its own later children then raise ChildAdded on it,
        // so nested widgets are reached too.
        if (event->type() == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType()) {
                Watch(child);
            }
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const bool filtered = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
            // Popups (an open drop-down list) are windows of their own and keep their keys.
            auto* widget = qobject_cast<QWidget*>(watched);
            // Only keys aimed at a widget in the root's own window are eaten; returning true stops
            // the event before that widget sees it.
            if (filtered && widget && widget->window() == m_root->window()) {
                return true;
            }
        }
        return false;
    }

  private:
    QWidget* m_root;
};

// Creates the widget for one template control, places it at the template rectangle converted to
// pixels and tags it with its id; registering it by id is left to the caller.
QWidget* MakeControl(const ControlTemplate& c, const DialogUnits& u, QWidget* parent) {
    QWidget* w = nullptr;
    switch (c.kind) {
    case ControlKind::Label:
    case ControlKind::CenteredText: {
        auto* label = new QLabel(c.text, parent);
        label->setAlignment(c.kind == ControlKind::Label ? Qt::AlignLeft | Qt::AlignVCenter
                                                         : Qt::AlignCenter);
        // Statics paint their own background, so a group title hides the frame line behind it.
        label->setAutoFillBackground(true);
        w = label;
        break;
    }
    case ControlKind::Static:
        w = new QLabel(c.text, parent);
        break;
    case ControlKind::Frame: {
        auto* frame = new QFrame(parent);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        QPalette p = frame->palette();
        // A plain box frame draws its line in the WindowText colour, so this colour makes the line
        // grey.
        p.setColor(QPalette::WindowText, QColor(160, 160, 160));
        frame->setPalette(p);
        frame->setObjectName(QStringLiteral("grayframe"));
        w = frame;
        break;
    }
    case ControlKind::Picture: {
        auto* picture = new QLabel(parent);
        picture->setPixmap(LoadBitmapResource(c.image));
        picture->setScaledContents(true);
        w = picture;
        break;
    }
    case ControlKind::Button: {
        auto* button = new QPushButton(c.text, parent);
        // Without auto-default, focusing a button does not make it the default; only the
        // template's "default" flag does.
        button->setAutoDefault(false);
        button->setDefault(c.Has("default"));
        w = button;
        break;
    }
    case ControlKind::Check:
        w = new QCheckBox(c.text, parent);
        break;
    case ControlKind::Edit:
        // A "multiline" edit becomes a plain-text editor that never scrolls sideways; otherwise it
        // is a single-line edit, centred when the template says "center".
        if (c.Has("multiline")) {
            auto* edit = new QPlainTextEdit(parent);
            edit->setReadOnly(c.Has("readonly"));
            edit->setVerticalScrollBarPolicy(c.Has("vscroll") ? Qt::ScrollBarAsNeeded
                                                              : Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            w = edit;
        } else {
            auto* edit = new QLineEdit(parent);
            edit->setReadOnly(c.Has("readonly"));
            if (c.Has("center")) {
                edit->setAlignment(Qt::AlignCenter);
            }
            w = edit;
        }
        break;
    case ControlKind::Combo: {
        auto* combo = new QComboBox(parent);
        combo->addItems(c.items);
        // The box starts with no entry selected, so CBIndex reads -1 until code or data exchange
        // picks one.
        combo->setCurrentIndex(-1);
        // The template height includes the open list; the closed box is one line.
        const int listPixels = u.Y(c.rect.height()) - u.Y(12);
        combo->setMaxVisibleItems(std::max(1, listPixels / std::max(1, combo->fontMetrics().height() + 2)));
        w = combo;
        break;
    }
    case ControlKind::ListBox: {
        auto* list = new QListWidget(parent);
        list->setSortingEnabled(c.Has("sort"));
        // Only the scroll bars the template asks for: a long line is cut, not scrolled,
        // and takes no height from the lines.
        list->setVerticalScrollBarPolicy(c.Has("vscroll") ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        list->setHorizontalScrollBarPolicy(c.Has("hscroll") ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        list->setUniformItemSizes(true);
        w = list;
        break;
    }
    case ControlKind::ListView: {
        auto* table = new QTableWidget(parent);
        // Rows are selected whole, cells are never edited in place, and no row-number column is
        // shown.
        table->verticalHeader()->setVisible(false);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        w = table;
        break;
    }
    case ControlKind::Tab:
        w = new CXTabCtrl(parent);
        break;
    case ControlKind::Progress: {
        // Shown by its owner while the work it follows runs.
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->hide();
        w = bar;
        break;
    }
    }

    // Labels, frames and pictures let the mouse through to what lies beneath unless marked
    // "notify"; Static is not in this list, so an adopted control still gets mouse events.
    const bool passive = c.kind == ControlKind::Label || c.kind == ControlKind::CenteredText ||
                         c.kind == ControlKind::Frame || c.kind == ControlKind::Picture;
    if (passive && !c.Has("notify")) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QRect r = u.Rect(c.rect);
    // The template rectangle of a combo includes its open list, so the closed box gets its own
    // hint height, capped at 14 dialog units.
    if (c.kind == ControlKind::Combo) {
        r.setHeight(std::min(w->sizeHint().height(), u.Y(14)));
    }
    w->setGeometry(r);
    // This is the same "ctl<id>" name and "ctlId" property that Replace gives an adopted widget.
    if (c.id >= 0) {
        w->setObjectName(QStringLiteral("ctl%1").arg(c.id));
        w->setProperty("ctlId", c.id);
    }
    return w;
}

// Text of a number as the classic dialog exchange accepts it: blanks around, an
// optional leading '+', nothing else.
std::string_view NumberText(const std::string& s) {
    // The result is a view into s, so it is valid only while s lives; for example "  +12\t"
    // becomes "12".
    std::string_view v(s);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) {
        v.remove_suffix(1);
    }
    // Only one '+' is dropped; a '-' is left for from_chars, which accepts it only for signed
    // types.
    if (!v.empty() && v.front() == '+') {
        v.remove_prefix(1);
    }
    return v;
}

// Parses the whole trimmed text as a T and writes out only on success. "12a" fails because parsing
// stops before 'a'. An empty text, a value beyond T's range, or a '-' for an unsigned type also
// fails, and out keeps its old value.
template <class T> bool ParseWhole(const std::string& s, T& out) {
    const std::string_view v = NumberText(s);
    T value{};
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
        return false;
    }
    out = value;
    return true;
}

// Works like ParseWhole, but for a double; "inf" and "nan" parse without error but are refused by
// the isfinite check. out is left unchanged on failure.
bool ParseReal(const std::string& s, double& out) {
    const std::string_view v = NumberText(s);
    double value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

} // namespace

// The filter's QObject parent is root, so Qt deletes it along with root; no pointer to it is kept.
void InstallKeyFilter(QWidget* root) {
    new KeyFilter(root);
}

// ---- data exchange ----

bool CDataExchange::Skip(int id) const {
    // Once one field has failed, the rest of the pass does nothing, so each pass raises at most
    // one prompt.
    if (m_bFailed) {
        return true;
    }
    // An id that the template lacks is reported and skipped, and the member keeps its value.
    if (!m_dlg.GetDlgItem(id)) {
        qWarning("dialog %d: no control %d to exchange", m_dlg.TemplateId(), id);
        return true;
    }
    return false;
}

// The flag is set before the prompt so that later exchanges in this pass skip. Afterwards the bad
// control gets the focus, and a line edit's text is selected so it can be typed over.
void CDataExchange::Fail(int id, const char* message) {
    m_bFailed = true;
    ShowPrompt(message);
    if (QWidget* w = m_dlg.GetDlgItem(id)) {
        w->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->selectAll();
        }
    }
}

// Shared by int and unsigned. Loading writes the decimal text. Saving parses it; on failure it
// prompts with message and value keeps its old contents.
template <class T> void CDataExchange::Whole(int id, T& value, const char* message) {
    if (Skip(id)) {
        return;
    }
    if (!m_bSaveAndValidate) {
        m_dlg.SetDlgItemText(id, QString::number(value));
    } else if (!ParseWhole(m_dlg.GetDlgItemText(id).toStdString(), value)) {
        Fail(id, message);
    }
}

void CDataExchange::Text(int id, int& value) {
    Whole(id, value, "请输入一个整数。");
}

void CDataExchange::Text(int id, unsigned& value) {
    Whole(id, value, "请输入一个正整数。");
}

void CDataExchange::Text(int id, float& value) {
    if (Skip(id)) {
        return;
    }
    if (!m_bSaveAndValidate) {
        // With %g, 0.5f shows as "0.5" and 1e-7f as "1e-07".
        m_dlg.SetDlgItemText(id, QString::asprintf("%.*g", FLT_DIG, static_cast<double>(value)));
        return;
    }
    double d = 0;
    // Parsing as a double first means a text such as "1e39", finite as a double but beyond the
    // float range, is refused here rather than becoming infinity in the cast.
    if (!ParseReal(m_dlg.GetDlgItemText(id).toStdString(), d) || std::fabs(d) > FLT_MAX) {
        Fail(id, "请输入一个数字。");
        return;
    }
    value = static_cast<float>(d);
}

void CDataExchange::Text(int id, double& value) {
    if (Skip(id)) {
        return;
    }
    if (!m_bSaveAndValidate) {
        m_dlg.SetDlgItemText(id, QString::asprintf("%.*g", DBL_DIG, value));
    } else if (!ParseReal(m_dlg.GetDlgItemText(id).toStdString(), value)) {
        Fail(id, "请输入一个数字。");
    }
}

// Plain text is copied in either direction; this exchange never fails.
void CDataExchange::Text(int id, QString& value) {
    if (Skip(id)) {
        return;
    }
    if (m_bSaveAndValidate) {
        value = m_dlg.GetDlgItemText(id);
    } else {
        m_dlg.SetDlgItemText(id, value);
    }
}

void CDataExchange::Text(int id, std::string& value) {
    // Converted through QString as UTF-8 in both directions; when loading, value is set back from
    // the same text.
    QString text = QString::fromStdString(value);
    Text(id, text);
    value = text.toStdString();
}

void CDataExchange::CBIndex(int id, int& index) {
    if (Skip(id)) {
        return;
    }
    // A control that is not a drop-down is skipped without a warning.
    auto* combo = m_dlg.Item<QComboBox>(id);
    if (!combo) {
        return;
    }
    if (m_bSaveAndValidate) {
        index = combo->currentIndex();
    } else {
        // An index outside 0..count-1 clears the selection rather than being passed on, so a stale
        // index shows an empty box.
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
}

void CDataExchange::Check(int id, int& value) {
    if (Skip(id)) {
        return;
    }
    auto* box = m_dlg.Item<QAbstractButton>(id);
    if (!box) {
        return;
    }
    if (m_bSaveAndValidate) {
        // Saving stores exactly 0 or 1; loading treats any non-zero value as checked.
        value = box->isChecked() ? 1 : 0;
    } else {
        box->setChecked(value != 0);
    }
}

// ---- dialog ----

CDialog::CDialog(int templateId, QWidget* parent) : QDialog(parent), m_templateId(templateId) {
    // The filter goes in before Build, so each control created there raises ChildAdded on this
    // dialog and gets watched.
    InstallKeyFilter(this);
    QString error;
    // A missing or malformed template leaves an empty dialog with m_bBuilt false and only a
    // warning.
    if (const auto t = LoadDialogTemplate(templateId, &error)) {
        Build(*t);
    } else {
        qWarning("%s", qPrintable(error));
    }
    // These mappings come after Build because MapClick finds buttons by id; a template without
    // button 1 or 2 simply gets no mapping for it.
    MapClick(IDOK, [this] { OnOK(); });
    MapClick(IDCANCEL, [this] { OnCancel(); });
}

CDialog::~CDialog() = default;

void CDialog::Build(const DialogTemplate& t) {
    m_bChild = t.IsChild();
    if (m_bChild) {
        // A child template becomes a plain widget with no window frame or caption, ready to sit
        // inside a tab control.
        setWindowFlags(Qt::Widget);
    } else {
        // A top-level dialog shows only a title bar unless the template asks for "sysmenu" (which
        // adds the close box) or "minimizebox".
        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (t.Has("sysmenu")) {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        }
        if (t.Has("minimizebox")) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
        setWindowFlags(flags);
        setWindowTitle(t.caption);
    }
    setFont(t.Font());
    m_units = DialogUnits::ForFont(font());
    // The size is fixed at the template size in this font's units, so controls placed in the same
    // units line up with it.
    setFixedSize(m_units.Size(t.size));

    for (const ControlTemplate& c : t.controls) {
        QWidget* w = MakeControl(c, m_units, this);
        if (c.kind == ControlKind::Frame) {
            // Frames go to the bottom of the stack, so controls placed over them stay visible.
            w->lower();
        }
        // Controls with id -1 are not registered; when an id repeats, the later control replaces
        // the earlier one in m_items.
        if (c.id >= 0) {
            m_items.insert(c.id, w);
        }
    }
    m_bBuilt = true;
}

void CDialog::Replace(int id, QWidget* widget) {
    QWidget* old = m_items.value(id);
    widget->setObjectName(QStringLiteral("ctl%1").arg(id));
    widget->setProperty("ctlId", id);
    if (old) {
        widget->setGeometry(old->geometry());
        // The new widget takes the old one's rectangle and its place in the stacking order before
        // the old widget is deleted.
        widget->stackUnder(old);
        delete old;
    } else {
        // With no control of that id, the widget is still registered but keeps its own default
        // geometry.
        qWarning("dialog %d: no control %d to adopt", m_templateId, id);
    }
    m_items.insert(id, widget);
}

// Every way of running the dialog comes through here, so OnInitDialog runs once even when the
// dialog is shown again.
void CDialog::InitOnce() {
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
}

// Blocks in exec until done() is called, and returns the code that EndDialog passed on.
int CDialog::DoModal() {
    InitOnce();
    return exec();
}

int CDialog::RunAsMainWindow() {
    // The template's title-bar buttons stay; the type becomes a window, because a dialog
    // without a parent is transient for Qt's hidden leader window, which some window
    // managers keep off the task bar.
    setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
    InitOnce();
    QEventLoop loop;
    // done emits finished, so however the dialog ends, the local loop quits.
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    // Prompts raised before any window is active belong to this one.
    QWidget* const previousOwner = SetPromptFallbackOwner(this);
    show();
    loop.exec();
    // Restoring the previous owner lets nested runs leave the prompt owner as they found it.
    SetPromptFallbackOwner(previousOwner);
    return result();
}

void CDialog::ShowModeless() {
    InitOnce();
    show();
}

bool CDialog::Create(QWidget* parent) {
    // Qt::Widget makes the page a plain child rather than a window; the return value tells whether
    // its template was built.
    setParent(parent, Qt::Widget);
    InitOnce();
    return m_bBuilt;
}

// Sets the text according to the widget's type; for a drop-down it selects the entry with that
// text, or clears the selection when none matches. A missing id or another widget type does
// nothing.
void CDialog::SetDlgItemText(int id, const QString& text) {
    QWidget* w = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        plain->setPlainText(text);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setCurrentIndex(combo->findText(text));
    }
}

// The reverse of SetDlgItemText: returns an empty string for a missing id and for widgets without
// a text, such as list boxes.
QString CDialog::GetDlgItemText(int id) const {
    QWidget* w = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        return plain->toPlainText();
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        return button->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        return combo->currentText();
    }
    return {};
}

void CDialog::EnableItem(int id, bool enable) {
    if (QWidget* w = GetDlgItem(id)) {
        w->setEnabled(enable);
    }
}

bool CDialog::IsItemEnabled(int id) const {
    const QWidget* w = GetDlgItem(id);
    return w && w->isEnabled();
}

// Members exchanged before a failing control keep their new values; the return value tells only
// whether the whole pass succeeded.
bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

// Restarting an id first kills its running Qt timer, so an id never has two timers; periods below
// 1 ms become 1.
void CDialog::SetTimer(int id, int periodMs) {
    KillTimer(id);
    m_timers[id] = startTimer(std::max(periodMs, 1));
}

void CDialog::KillTimer(int id) {
    const auto it = m_timers.find(id);
    if (it != m_timers.end()) {
        killTimer(it->second);
        m_timers.erase(it);
    }
}

void CDialog::timerEvent(QTimerEvent* event) {
    // Maps the Qt timer id back to the dialog's own id by linear search; ticks from timers started
    // elsewhere go on to QDialog.
    for (const auto& [id, qtId] : m_timers) {
        if (qtId == event->timerId()) {
            OnTimer(id);
            return;
        }
    }
    QDialog::timerEvent(event);
}

void CDialog::MapClick(int id, std::function<void()> handler) {
    if (auto* button = Item<QAbstractButton>(id)) {
        // The lambda's context is this dialog, so the connection ends with the dialog. An id that
        // is not a button is ignored, and mapping the same id twice runs both handlers.
        connect(button, &QAbstractButton::clicked, this, [handler = std::move(handler)] { handler(); });
    }
}

void CDialog::MapSelChange(int id, std::function<void()> handler) {
    if (auto* combo = Item<QComboBox>(id)) {
        // activated fires only for user choices, not for setCurrentIndex, so filling or setting a
        // combo in code does not call the handler.
        connect(combo, &QComboBox::activated, this, [handler = std::move(handler)] { handler(); });
    }
}

void CDialog::ClickItem(int id) {
    if (auto* button = Item<QAbstractButton>(id)) {
        button->click(); // does nothing while the button is disabled, as a real click
    }
}

void CDialog::ChooseItem(int id, int index) {
    // A disabled drop-down ignores the choice, as it would for a user. Otherwise the entry is
    // selected and activated is emitted by hand, so MapSelChange handlers run as they would for a
    // real choice.
    if (auto* combo = Item<QComboBox>(id); combo && combo->isEnabled()) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
}

void CDialog::EndDialog(int result) {
    // Child pages never end, because done() would hide the page inside its tab control.
    if (!m_bChild) {
        done(result);
    }
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange&) {}

void CDialog::OnOK() {
    // A failed exchange keeps the dialog open, with the prompt shown and the focus on the bad
    // control.
    if (UpdateData(true)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::OnTimer(int) {}

// QDialog's own paths, such as the close box leading to reject, come here and go through OnOK or
// OnCancel, so a subclass's overrides apply to them too.
void CDialog::accept() {
    OnOK();
}

void CDialog::reject() {
    OnCancel();
}
