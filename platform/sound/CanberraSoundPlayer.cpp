/*
 * Plays named WAV files through one libcanberra context, made on the first request whose file
 * exists. Each name gets its own number, which lets a repeat stop the earlier playing of that name
 * while other names go on sounding. One lock covers the context, the failure mark and the numbers.
 */
#include "platform/sound/SoundPlayer.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <canberra.h>

#include <mutex>

namespace {

class CanberraSoundPlayer : public SoundPlayer {
public:
    explicit CanberraSoundPlayer(QString folder) : folder_(std::move(folder)) {}
    ~CanberraSoundPlayer() override {
        if (ctx_)
            ca_context_destroy(ctx_);
    }

    bool has(const QString& name) const override { return QFileInfo(path(name)).isFile(); }

    void play(const QString& name) override {
        if (!has(name))
            return;
        std::lock_guard g(m_);
        if (!ctx_ && !failed_) {
            // A context that cannot be made (no library backend) leaves the program silent.
            if (ca_context_create(&ctx_) != CA_SUCCESS) {
                ctx_ = nullptr;
                // Remembered, so later calls return at the check below instead of trying to create
                // the context again.
                failed_ = true;
            } else {
                ca_context_change_props(ctx_, CA_PROP_APPLICATION_NAME, "Shuojian", CA_PROP_APPLICATION_ID,
                                        "com.quillfen.saytype.mac", nullptr);
            }
        }
        if (!ctx_)
            return;
        uint32_t id = ids_.value(name, 0);
        // 0 marks a name not played yet. Numbers start at 1: the first name gets 1, the second 2,
        // and as names are not removed, no number is given twice.
        if (id == 0) {
            id = uint32_t(ids_.size() + 1);
            ids_.insert(name, id);
        }
        ca_context_cancel(ctx_, id);
        const QByteArray file = QFile::encodeName(path(name));
        // No sound server is not an error worth a line: the sound is simply not heard.
        ca_context_play(ctx_, id, CA_PROP_MEDIA_FILENAME, file.constData(), CA_PROP_CANBERRA_VOLUME, "0.0",
                        CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
    }

private:
    QString path(const QString& name) const { return folder_ + QLatin1Char('/') + name + QStringLiteral(".wav"); }

    QString folder_;
    std::mutex m_;
    ca_context* ctx_ = nullptr;
    bool failed_ = false;
    QHash<QString, uint32_t> ids_;
};

}  // namespace

std::unique_ptr<SoundPlayer> makeCanberraSoundPlayer(const QString& folder) {
    return std::make_unique<CanberraSoundPlayer>(folder);
}
