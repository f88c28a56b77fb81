// What "清空" adds to its question while publishing: how many rows (or alarms) the broker has not
// acknowledged, counted on the recorder's thread in order with what it writes, never on the page's.
#pragma once

#include "PublishOutbox.h"
#include "Recorder.h"

#include <QObject>

#include <functional>
#include <string>

// Calls ask on page's thread with the words to add (empty when nothing would go unpublished).
void AskWithUnpublished(Recorder& recorder, QObject* page, PublishStream stream,
                        std::function<void(const std::string&)> ask);
