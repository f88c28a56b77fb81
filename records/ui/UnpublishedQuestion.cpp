/*
 * Counts a stream's unpublished items on the recorder's thread and hands the words to add to the
 * page's thread.
 */
#include "UnpublishedQuestion.h"

void AskWithUnpublished(Recorder& recorder, QObject* page, PublishStream stream,
                        std::function<void(const std::string&)> ask) {
    // Runs on the recorder's thread; recorder is captured by reference and must outlive the job.
    recorder.Run([&recorder, page, stream, ask = std::move(ask)](RecorderJob& job) {
        const bool rows = stream == PublishStream::Data;
        PublishBacklog backlog;
        std::string failure;
        const bool ok = job.db.ReadPublishBacklog(backlog, &failure);
        const RecorderCounts counts = recorder.Counts();
        // Adds the items the database still holds as unpublished to those the recorder still waits
        // to write; e.g. 100 stored and 3 waiting give 103.
        const auto unpublished = rows ? static_cast<uint64_t>(backlog.rows) + counts.waitingRows
                                      : static_cast<uint64_t>(backlog.alarms) + counts.waitingAlarms;
        QMetaObject::invokeMethod(
            page,
            [ask, rows, ok, unpublished, failure] {
                if (!ok) {
                    ask(std::string(rows ? "\n（无法读取尚未发布的行数: "
                                         : "\n（无法读取尚未发布的报警数: ") +
                        failure + "）");
                } else if (unpublished > 0) {
                    ask("\n其中 " + std::to_string(unpublished) + (rows ? " 行" : " 条") +
                        "尚未发布到 MQTT 服务器，清空后将不再发布!");
                } else {
                    ask({});
                }
            },
            Qt::QueuedConnection);
    });
}
