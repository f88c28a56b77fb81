// Sizing of the two prompt dialogs to their text.
#pragma once

class CDialog;

// Grows prompt `dlg` so that its read-only text `textId` shows whole: wider up to the
// longest line, then taller, at most to two thirds of the screen; long words such as
// paths wrap anywhere, and a text beyond that scrolls. The buttons keep their places
// relative to the edges they sit at. Never smaller than the template.
void GrowPromptToText(CDialog& dlg, int textId);
