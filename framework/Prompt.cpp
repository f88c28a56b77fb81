/*
 * Sends every notice and question either to an installed hook or to a modal dialog owned by the
 * topmost window. The hook and the fallback owner are function-local statics shared by the whole
 * process. PromptRecorder installs a recording hook when constructed and puts the previous one
 * back when destroyed, so nested recorders unwind correctly when they are destroyed in reverse
 * order.
 */
#include "Prompt.h"

#include "MessageDlg.h"
#include "YesnoMsgDlg.h"

#include <QApplication>
#include <QPointer>

namespace {

PromptHook& Hook() {
    static PromptHook hook;
    return hook;
}

QPointer<QWidget>& FallbackOwner() {
    // QPointer becomes null when its widget is destroyed, so a deleted fallback owner leaves no
    // dangling parent for the dialogs.
    static QPointer<QWidget> owner;
    return owner;
}

// A prompt belongs to whatever window is on top, so it is modal over that one; before the
// window manager has activated any window, that is the main window.
QWidget* PromptOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    return FallbackOwner();
}

} // namespace

QWidget* SetPromptFallbackOwner(QWidget* owner) {
    QWidget* previous = FallbackOwner();
    FallbackOwner() = owner;
    return previous;
}

PromptHook SetPromptHook(PromptHook hook) {
    // The old hook is moved out before the new one goes in, so the caller gets back exactly the
    // hook that was replaced.
    PromptHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

void ShowPrompt(std::string text) {
    if (Hook()) {
        Hook()(PromptKind::Notice, text);
        return;
    }
    CMessageDlg dlg(PromptOwner());
    dlg.m_strText = QString::fromStdString(text);
    dlg.DoModal();
}

bool AskYesNo(std::string text) {
    if (Hook()) {
        return Hook()(PromptKind::Question, text);
    }
    CYesnoMsgDlg dlg(PromptOwner());
    dlg.m_strText = QString::fromStdString(text);
    return dlg.DoModal() == IDOK;
}

PromptRecorder::PromptRecorder(bool answer_) : answer(answer_) {
    m_previous = SetPromptHook([this](PromptKind kind, const std::string& text) {
        entries.push_back({kind, text});
        // Notices always give false; questions give the recorder's answer at the time they are
        // asked, so tests can change it between prompts.
        return kind == PromptKind::Question && answer;
    });
}

PromptRecorder::~PromptRecorder() {
    SetPromptHook(std::move(m_previous));
}

std::vector<std::string> PromptRecorder::Texts() const {
    std::vector<std::string> texts;
    for (const Entry& e : entries) {
        texts.push_back(e.text);
    }
    return texts;
}
