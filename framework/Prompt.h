// The program's only notice and question: ShowPrompt (dialog 146, "OK") and AskYesNo
// (dialog 1002, "是"/"否"). Both block until closed; other windows' timers keep running.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

enum class PromptKind { Notice, Question };

// The window a prompt belongs to when no window is active yet (the main window while it runs);
// returns the one it replaces.
QWidget* SetPromptFallbackOwner(QWidget* owner);

// Replaces the dialogs: gets every prompt's text (UTF-8) and answers questions. An
// empty hook restores the dialogs. Tests and unattended runs use it, since a modal
// dialog would wait for a person.
using PromptHook = std::function<bool(PromptKind kind, const std::string& text)>;
PromptHook SetPromptHook(PromptHook hook); // returns the hook it replaces

void ShowPrompt(std::string text);
// True only for "是"; "否" and the close box give false.
bool AskYesNo(std::string text);

// Records prompts for the lifetime of the object and answers every question with `answer`.
class PromptRecorder {
  public:
    struct Entry {
        PromptKind kind;
        std::string text;
    };
    explicit PromptRecorder(bool answer = true);
    ~PromptRecorder();
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;

    bool answer;
    std::vector<Entry> entries;

    std::vector<std::string> Texts() const;
    std::string Last() const { return entries.empty() ? std::string() : entries.back().text; }
    void Clear() { entries.clear(); }

  private:
    PromptHook m_previous;
};
