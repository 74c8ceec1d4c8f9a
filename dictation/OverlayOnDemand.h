#pragma once
// The floating bar as the dictation sees it, made when it is first needed and let go when it has
// not been needed for a while. The bar window with its view (Overlay) is made at the first Control
// tap of what may become a double tap (prepare()), so that it is ready when the second tap shows
// it, or at the latest by show(); once the bar has been hidden for kIdleReleaseMs the window and
// its view go, and with them this use of the QML engine. Main thread only.
#include "common/ViewEngine.h"
#include "dictation/DictationOverlay.h"
#include "dictation/Overlay.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QTimer;

class OverlayOnDemand : public QObject, public DictationOverlay {
    Q_OBJECT
public:
    static constexpr int kIdleReleaseMs = 20000;

    // dictation: the controller the view draws; hooks: as for Overlay.
    OverlayOnDemand(ViewEngine& views, QObject* dictation, Overlay::Hooks hooks = {}, QObject* parent = nullptr);
    ~OverlayOnDemand() override;

    // Makes the bar window now when there is none (it stays hidden).
    void prepare();
    void show(bool interactive) override;
    void hide() override;
    bool mouseInCard() const override;
    // A new view after a change of interface language (when the window exists).
    void reloadView();

    bool isVisible() const;
    // The window while it exists.
    Overlay* overlay() const { return overlay_.get(); }
    void setIdleRelease(int ms);

signals:
    // The first frame after a show reached the screen.
    void presented();

private:
    void release();

    ViewEngine& views_;
    QPointer<QObject> dictation_;
    Overlay::Hooks hooks_;
    ViewEngine::Use use_;  // before the window: it goes after it
    std::unique_ptr<Overlay> overlay_;
    QTimer* idle_ = nullptr;
};
