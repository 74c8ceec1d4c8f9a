#include "logic/DiagFilter.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>

#include <thread>

namespace {
const QString kPrefix = QStringLiteral("09-14 08:05:31.042 ");
const QString kStamp = QStringLiteral("09-14T08:05:31.042 I mic ");

// The filter's result for one message behind a valid prefix: the ev body, or "drop:" + class.
QString run(const QString& message) {
    const DiagFilter::Filtered f = DiagFilter::filterLine(kPrefix + message);
    if (!f.kept())
        return QStringLiteral("drop:") + f.dropClass;
    if (!f.line.startsWith(kStamp))
        return QStringLiteral("bad stamp: ") + f.line;
    return f.line.mid(kStamp.size());
}
}  // namespace

class TestDiagFilter : public QObject {
    Q_OBJECT

private slots:
    // An invalid QRegularExpression matches nothing without a word: every pattern must compile.
    void everyPatternCompiles() {
        const auto& rows = DiagFilter::templates();
        QCOMPARE(int(rows.size()), 152);
        for (size_t i = 0; i < rows.size(); ++i) {
            const QRegularExpression& re = rows[i].re;
            QVERIFY2(re.isValid(), qPrintable(QStringLiteral("row %1: %2").arg(i).arg(re.errorString())));
            QVERIFY2(re.pattern().startsWith(QLatin1Char('^')) && re.pattern().endsWith(QLatin1Char('$')),
                     qPrintable(QString::number(i)));
            QVERIFY(bool(rows[i].build));
        }
        QVERIFY(DiagFilter::linePrefix().isValid());
        QCOMPARE(int(DiagFilter::denyPatterns().size()), 7);
        for (const QRegularExpression& re : DiagFilter::denyPatterns())
            QVERIFY2(re.isValid(), qPrintable(re.pattern() + QLatin1Char(' ') + re.errorString()));
        // The ICU spelling of a code point is not PCRE2: the reason ranges are written \x{...}.
        QVERIFY(!QRegularExpression(QStringLiteral("[\\u4e00-\\u9fff]")).isValid());
    }

    void examples_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const char* message, const char* expected) {
            QTest::newRow(name) << QString::fromUtf8(message) << QString::fromUtf8(expected);
        };
        // recording
        row("first buffer", "收音：第一筆 buffer（熱鍵後 182 毫秒）", "ev=first_buf hot_ms=182");
        row("slow step", "收音：engine.prepare 用了 812 毫秒（偏慢）", "ev=step_slow step=engine.prepare ms=812");
        row("slow step, CJK name", "收音：inputNode 格式 用了 812 毫秒（偏慢）", "ev=step_slow step=other ms=812");
        row("step error", "收音：engine.start 失敗 com.apple.coreaudio.avfaudio -50 裝置忙碌（用了 30 毫秒）",
            "ev=step_err step=engine.start cls=audio code=-50 ms=30");
        row("step exception", "收音：engine.start 丟出例外 NSInternalInconsistencyException：required condition is false（用了 3 毫秒）",
            "ev=step_exc step=engine.start exc=NSInternalInconsistencyException ms=3");
        row("format mismatch",
            "收音：格式 輸出端 48000 Hz 2 聲道｜輸入端 16000 Hz 1 聲道（兩端不一致，裝置切換中）（取 inputNode 用了 3 毫秒，熱鍵後 40 毫秒）",
            "ev=fmt out_hz=48000 out_ch=2 in_hz=16000 in_ch=1 mismatch=1 ms=3 hot_ms=40");
        row("format", "收音：格式 輸出端 48000 Hz 2 聲道｜輸入端 16000 Hz 1 聲道（取 inputNode 用了 3 毫秒，熱鍵後 40 毫秒）",
            "ev=fmt out_hz=48000 out_ch=2 in_hz=16000 in_ch=1 ms=3 hot_ms=40");
        row("no input", "收音：找不到輸入裝置（輸出端 0 Hz 0 聲道｜輸入端 0 Hz 0 聲道｜預設輸入=無｜輸入裝置數=0），不重試",
            "ev=no_input in_hz=0 in_ch=0 out_hz=0 out_ch=0 default_dev=0 in_devs=0");
        row("no input, unknown", "收音：找不到輸入裝置（輸出端 0 Hz 0 聲道｜輸入端 0 Hz 0 聲道｜預設輸入=未知｜輸入裝置數=未知），不重試",
            "ev=no_input in_hz=0 in_ch=0 out_hz=0 out_ch=0");
        row("default input", "收音：預設輸入裝置變更（預設輸入=有｜輸入裝置數=120）", "ev=default_in_change dev=1 in_devs=99");
        row("config reuse", "收音：收到 AVAudioEngineConfigurationChange 第 2 次 → ?，沿用同一個 engine，處理 5 毫秒",
            "ev=cfg_change n=2 how=reuse ms=5");
        row("config rebuild", "收音：收到 AVAudioEngineConfigurationChange 第 3 次 → 48000 Hz 1 聲道，重建 engine，處理 41 毫秒",
            "ev=cfg_change n=3 hz=48000 ch=1 how=rebuild ms=41");
        row("prepare failed", "收音：準備失敗：時間逾時，換新 engine", "ev=start_fail kind=prepare");
        row("bad format", "收音：格式無效（0 Hz 0 聲道），換新 engine", "ev=start_bad_fmt hz=0 ch=0");
        row("other retry", "收音：沒有 engine，換新 engine", "ev=start_retry");
        row("caption auth", "字幕：語音辨識授權=3（3=已授權） 可用=true 地區=zh-TW 本機辨識=false", "ev=cap_auth auth=3 avail=1 ondev=0");
        row("caption error", "字幕：辨識任務錯誤 kAFAssistantErrorDomain 1110 No speech detected", "ev=cap_err cls=sys code=1110");
        row("segments off, none", "分段：未啟用（seg_asr=未回），走整段", "ev=seg_off seg_asr=none");
        row("segments off, true", "分段：未啟用（seg_asr=true），走整段", "ev=seg_off seg_asr=true");
        row("segments off, other", "分段：未啟用（seg_asr=maybe），走整段", "ev=seg_off seg_asr=other");
        row("segments end", "分段：結束 切點=3 個 每段秒數=4.2、3.1、2.0 先算作廢=1 次", "ev=seg_end cuts=3 secs=4.2,3.1,2.0 spec_discards=1");
        row("segments end, no secs", "分段：結束 切點=0 個 每段秒數= 先算作廢=0 次", "ev=seg_end cuts=0 spec_discards=0");
        row("segments end, too long",
            "分段：結束 切點=10 個 每段秒數=12.345、12.345、12.345、12.345、12.345、12.345、12.345、12.345、12.345、12.345 先算作廢=0 次",
            "drop:machine_fail:seg_end");
        row("spec end", "先算：失敗（從開始算 812 毫秒，前面 2 段）", "ev=spec_end ok=0 ms=812 segs=2");
        row("mic open, no mic", "麥克風開不起來：找不到麥克風（沒有輸入裝置）", "ev=mic_open_fail code=-3 in_zero=1");
        row("mic open, code", "麥克風開不起來：錄音啟動失敗 com.apple.coreaudio.avfaudio -50（裝置忙碌）", "ev=mic_open_fail code=-50 in_zero=0");
        row("mic open, unknown", "麥克風開不起來：未知", "ev=mic_open_fail");
        row("mic open fail ending like a rebuild", "麥克風開不起來：未知，關掉重開一次（熱鍵後 5 毫秒）", "ev=mic_open_fail");
        row("mic open", "麥克風開好（類別=builtin，輸入：MacBook Pro 麥克風，record() 用了 120 毫秒，熱鍵後 130 毫秒，重開）",
            "ev=mic_open dev=builtin ms=120 hot_ms=130 retry=1");
        row("end summary",
            "結束摘要：原因=停頓 送出=是 時長=4.2秒 ｜ 裝置? ｜ 底噪(全程第10百分位)=-62dB 最大=-20dB 結束時底噪=-60dB 門檻=-40dB "
            "說話基準音量=不足 ｜ 高於門檻=30格 最後講話後=12格 距最後講話=1.2秒 ｜ 字幕最後更新距結束=從未更新 細節=x ｜ 結束方式=both 停頓=2秒",
            "ev=end_summary reason=pause sent=1 dur_s=4.2 floor_p10_db=-62 max_db=-20 end_floor_db=-60 thr_db=-40 ref_db=none "
            "above=30 tail=12 since_voice_s=1.2 cap_age_s=never end_mode=both pause_s=2");
        row("end summary, device",
            "結束摘要：原因=Esc 取消 送出=否 時長=1.0秒 ｜ 類別=bluetooth 輸入=AirPods 藍牙=是 取樣率=16000 聲道=1 ｜ 底噪(全程第10百分位)=-62dB "
            "最大=-20dB 結束時底噪=-60dB 門檻=-40dB 說話基準音量=-30dB ｜ 高於門檻=30格 最後講話後=12格 距最後講話=1.2秒 ｜ "
            "字幕最後更新距結束=0.4秒 細節=x ｜ 結束方式=pause 停頓=2秒",
            "ev=end_summary reason=esc sent=0 dur_s=1.0 dev=bluetooth bt=1 rate=16000 ch=1 floor_p10_db=-62 max_db=-20 "
            "end_floor_db=-60 thr_db=-40 ref_db=-30 above=30 tail=12 since_voice_s=1.2 cap_age_s=0.4 end_mode=pause pause_s=2");
        row("trend", "結束前音量趨勢(dB，約每0.3秒)： -50 -48 -61 ｜ 歷史最低底噪=-70dB", "ev=trend db=-50,-48,-61 lowest_db=-70");
        // results, services, shell
        row("resend", "重送：成功 2 段，剩 0 段，有失敗", "ev=resend ok_n=2 left=0 failed=1");
        row("local upload, skipped", "灰字上傳：請求=尾巴 原生字數=42 送出=否（旗標關） 旗標=關",
            "ev=local_up kind=tail chars=42 sent=0 flag=0 skip=flag_off");
        row("local upload", "灰字上傳：請求=整段 原生字數=0 送出=是 旗標=開", "ev=local_up kind=whole chars=0 sent=1 flag=1");
        row("delivery timing", "出字計時：路徑=先算命中｜最後說話→出字=640 毫秒｜停止→出字=410 毫秒｜熱鍵→停止=5200 毫秒",
            "ev=deliver_timing via=spec_hit last_voice_ms=640 stop_ms=410 hot_stop_ms=5200");
        row("delivery timing, segments",
            "出字計時：路徑=分段｜最後說話→出字=900 毫秒｜停止→出字=700 毫秒｜熱鍵→停止=5200 毫秒｜停止→前面各段好=120 毫秒｜"
            "尾巴送出→回應=380 毫秒（停止後 150 毫秒才送）",
            "ev=deliver_timing via=seg last_voice_ms=900 stop_ms=700 hot_stop_ms=5200 seg_wait_ms=120 tail_resp_ms=380 "
            "tail_after_stop_ms=150");
        row("slow double tap", "按兩下 Control 間隔 612 毫秒，太慢沒算（要 450 毫秒內）", "ev=hotkey_slow gap_ms=612");
        row("paste into own window", "貼上結果：直接插入 app=說箋（自己視窗的輸入框） 彈卡片=否", "ev=paste how=ax app=self card=0");
        row("paste", "貼上結果：直接插入 app=com.apple.TextEdit 原因=ok 剪貼簿有辨識文字=否 彈卡片=否",
            "ev=paste how=ax app=com.apple.TextEdit clip=0 card=0");
        row("paste, other maker", "貼上結果：貼上 app=org.gnome.TextEditor 原因=ok 剪貼簿有辨識文字=是 彈卡片=是",
            "ev=paste how=paste app=other clip=1 card=1");
        row("target back", "貼上目標：前景是說箋自己，已帶回 com.apple.Notes", "ev=paste_target_back app=com.apple.Notes");
        row("target self", "貼上目標：前景是說箋自己，沒有可帶回的 App", "ev=paste_target_self");
        row("target self, no keystroke", "貼上目標：前景是說箋自己，不送貼上按鍵，文字放剪貼簿＋卡片", "ev=paste_target_self");
        row("focus probe", "焦點探測失敗 第2/3次 步驟=取角色 AXError=-25204 角色=無 網頁技術=否 app=com.google.Chrome 耗時=250ms",
            "ev=focus_fail try=2 of=3 step=get_role ax_err=-25204 role=none web=0 app=com.google.Chrome ms=250");
        row("focus retry", "焦點探測 第3次問到了 app=com.apple.Notes", "ev=focus_retry try=3 found=1 app=com.apple.Notes");
        row("cloud", "雲端：POST /transcribe 請求#a1b2c3 第1次 耗時=812毫秒 狀態=200 回應=2048位元組 追蹤=abc123",
            "ev=cloud ep=transcribe rid=a1b2c3 attempt=1 ms=812 http=200 kb=2 trace=abc123");
        row("cloud, spec tail error", "雲端：POST /commit（先算）（尾巴＋3段） 請求#x/y 第2次 耗時=15000毫秒 錯誤=NSURLErrorDomain -1001 請求逾時",
            "ev=cloud ep=commit spec=1 segs=3 rid=x attempt=2 ms=15000 cls=timeout code=-1001");
        row("cloud, parse", "雲端：POST /segment 請求#r1 第1次 耗時=100毫秒 狀態=500 錯誤=回應解析失敗",
            "ev=cloud ep=segment rid=r1 attempt=1 ms=100 http=500 cls=parse");
        row("cloud, huge reply", "雲端：POST /transcribe 請求#r1 第1次 耗時=100毫秒 回應=999999999999位元組", "drop:machine_fail:cloud");
        row("direct text status", "雲端：POST /transcribe（直連文字）狀態=413，改走錄音檔", "ev=direct_text_fail http=413");
        row("direct text error", "雲端：POST /transcribe（直連文字）網路錯誤 NSURLErrorDomain -1009，改走錄音檔",
            "ev=direct_text_fail cls=offline code=-1009");
        row("updates started", "更新：Updraft 已啟動（自動檢查=開、自動下載安裝=關）", "ev=upd_start auto_check=1 auto_install=0");
        row("update found", "更新：發現新版 1.5", "ev=upd_found new=1.5");
        row("update found, beta", "更新：發現新版 1.5 beta", "ev=upd_found");
        row("update check failed", "更新：檢查失敗 NSURLErrorDomain -1009", "ev=upd_check_fail cls=offline code=-1009");
        row("announcements failed", "公告：更新失敗（NSURLErrorDomain -1001）", "ev=ann_fail cls=timeout code=-1001");
        row("menu bar window", "選單列：視窗 x=1200 y=-1 寬=24 高=24 可見=true 螢幕=Built-in", "ev=menubar_win x=1200 y=-1 w=24 h=24 visible=1");
        row("start", "說箋啟動：版本 1.4.2（建置 57）", "ev=app_start ver=1.4.2 build=57");
        row("start, mismatch", "說箋啟動：版本 1.4.2（建置 57a）；注意：顯示版本與建置號對不上", "ev=app_start ver=1.4.2 mismatch=1");
        row("device id", "deviceId 鑰匙圈讀取=0 使用來源=keychain 前4碼=ab12", "ev=device_id kc=0 src=keychain");
        row("backup restored", "旁寫備份：ab12cd 已補進佇列（12.5 秒）", "ev=caf_restored secs=12.5");
        row("auth state", "登入：狀態=failed 種類=network 原因=bad_state HTTP=0 已連結=0",
            "ev=auth_state state=failed kind=network reason=bad_state http=0 linked=0");
        row("auth state, unknown state", "登入：狀態=deleting 已連結=1", "drop:build_nix");
        row("auth state, odd reason and status", "登入：狀態=failed 種類=weird 原因=nope HTTP=700",
            "ev=auth_state state=failed kind=other reason=other");
        row("auth step", "登入步驟：redeem 成功=0 耗時=812毫秒 HTTP=409 原因=device_cooling",
            "ev=auth_step step=redeem ok=0 ms=812 http=409 reason=device_cooling");
        row("callback not ours", "登入：收到的位址不是登入回呼，已忽略", "ev=auth_cb_ignored_other");
        row("callback with no sign-in waiting", "登入：收到登入回呼，但沒有等待中的登入，已忽略", "ev=auth_cb_ignored_idle");
        row("callback line with a tail", "登入：收到登入回呼，但沒有等待中的登入，已忽略 state=abc", "drop:unknown");
        row("auth step, name outside the four", "登入步驟：other 成功=1 耗時=3毫秒", "ev=auth_step step=other ok=1 ms=3");
        row("auth step, unknown name", "登入步驟：refresh 成功=1 耗時=3毫秒", "drop:build_nix");
        // this program's own lines: shell, windows, queue, delivery, dictation
        row("forwarded address unclaimed", "單一執行：轉來的網址沒有等待中的登入接收", "ev=single_url_unclaimed");
        row("forwarded request unknown", "單一執行：另一份傳來看不懂的要求，不理會", "ev=single_bad_request");
        row("single check failed", "單一執行：無法確認是否已有一份在跑（/run/user/1000/x: 沒有權限）", "ev=single_check_fail");
        row("single listen failed", "單一執行：收不到第二份的要求（address in use）", "ev=single_listen_fail");
        row("login item default, error", "登入項目：預設開機啟動沒設成功（NSPOSIXErrorDomain 13: /home/ann/.config: Permission denied）",
            "ev=login_item_default_fail cls=sys code=13");
        row("login item default, text", "登入項目：預設開機啟動沒設成功（無法寫入 /home/ann）", "ev=login_item_default_fail");
        row("no tray", "選單列：桌面沒有系統匣（StatusNotifierWatcher），圖示等它出現；按兩下 Control 照常聽寫", "ev=menubar_no_tray");
        row("tray item", "選單列：圖示已向系統匣登記（StatusNotifierItem），位置由桌面決定", "ev=menubar_tray_item");
        row("open url failed", "open url failed: gio 1: no handler for https://example.com/a?b=c", "ev=open_url_fail cls=sys code=1");
        row("open url failed, text", "open url failed: https://example.com", "ev=open_url_fail");
        row("login item switch failed", "login item disable failed: NSCocoaErrorDomain -4: /home/ann/x",
            "ev=login_item_fail on=0 cls=sys code=-4");
        row("window view failed", "window main view failed: file:///x.qml:3 Type Foo unavailable", "ev=window_view_fail id=main");
        row("window view failed, odd id", "window 主 view failed: x", "ev=window_view_fail id=other");
        row("queue skip", "佇列：略過無法送出的錄音（rec-張三的筆記.m4a，空檔）", "ev=q_skip why=empty");
        row("queue skip, unreadable", "佇列：略過無法送出的錄音（rec-a.m4a，讀不到）", "ev=q_skip why=unreadable");
        row("resend id sidecar", "重送：錄音編號寫不進附檔（-28），照樣送出", "ev=resend_rid_fail code=-28");
        row("flush save failed", "佇列：補辨識的文字存不進最近紀錄，錄音留在佇列", "ev=q_flush_save_fail");
        row("resend refused", "最近的聽寫：拒絕重送不是佇列錄音的名稱（../../etc/passwd）", "ev=recent_resend_refused");
        row("recent save failed", "最近的聽寫：文字存不進最近紀錄，錄音留在佇列", "ev=recent_save_fail");
        row("recent clear failed", "最近的聽寫：清除最近紀錄失敗", "ev=recent_clear_fail");
        row("clipboard backup skipped", "剪貼簿備份略過 image/png,text/uri-list 耗時=12ms", "ev=clip_skip ms=12");
        row("paste key failed", "貼上按鍵失敗 xtest 2: BadAccess", "ev=paste_key_fail cls=sys code=2");
        row("live recorder retired", "麥克風：上一段錄音的收音還開著，先關掉再開新的", "ev=mic_retire");
        row("take not queued", "佇列：錄音沒能移進佇列，保留備份", "ev=q_adopt_fail");
        row("queue sidecar failed", "佇列：附檔寫入失敗（28），保留備份", "ev=q_sidecar_fail code=28");
        row("take not finished", "佇列：錄音檔沒能寫完（28），保留備份", "ev=q_take_unfinished code=28");
        row("resend phase changed", "重送：畫面已不在重送中，文字已存最近紀錄", "ev=resend_gone");
        row("resend phase changed late", "重送：放字後畫面已不在重送中，文字已存最近紀錄", "ev=resend_gone_late");
        row("bar view failed", "浮條畫面載入失敗：qrc:/Bar.qml:1 module not installed", "ev=overlay_load_fail");
        row("backup sidecar failed", "旁寫備份：ab12cd 附檔寫入失敗（-5），保留備份", "ev=caf_sidecar_fail code=-5");
        row("backup of a sent take", "旁寫備份：ab12cd 已送出，刪除備份", "ev=caf_sent");
        // the paste keystroke's roads into a Wayland window; the keyboards read there
        row("key road uinput", "貼上按鍵：Wayland 視窗走 uinput", "ev=key_road road=uinput");
        row("key road portal", "貼上按鍵：Wayland 視窗走 portal", "ev=key_road road=portal");
        row("key road none", "貼上按鍵：Wayland 視窗沒打成（uinput errno=13，portal 原因=refused）",
            "ev=key_road road=none uinput_errno=13 portal=refused");
        row("key road none, portal off", "貼上按鍵：Wayland 視窗沒打成（uinput errno=2，portal 原因=off）",
            "ev=key_road road=none uinput_errno=2 portal=off");
        row("uinput refused", "貼上按鍵：uinput 開不了：/dev/uinput: Permission denied (errno 13)", "ev=key_uinput_fail step=make errno=13");
        row("uinput write failed",
            "貼上按鍵：uinput 寫入失敗：/dev/input/event7: No such device (errno 19)，鍵盤已拆掉，下次重建",
            "ev=key_uinput_fail step=write errno=19");
        row("uinput made ahead", "貼上按鍵：uinput 鍵盤已建好（預先，/dev/input/event7）", "ev=key_uinput_made ahead=1");
        row("uinput made at the paste", "貼上按鍵：uinput 鍵盤已建好（貼上時，）", "ev=key_uinput_made ahead=0");
        row("portal refused", "貼上按鍵：portal 不能用 原因=refused：Start: answer 1", "ev=key_portal_fail why=refused");
        row("portal, odd reason", "貼上按鍵：portal 不能用 原因=gremlins：CreateSession: /x/y", "ev=key_portal_fail why=other");
        row("modifiers waited", "貼上按鍵：等使用者放開修飾鍵 140 毫秒", "ev=key_mod_wait ms=140");
        row("modifiers still held", "貼上按鍵：等使用者放開修飾鍵 1000 毫秒，仍按著，照樣送出", "ev=key_mod_wait ms=1000 held=1");
        row("keyboard opened", "鍵盤：開始讀取 /dev/input/event3（AT Translated Set 2 keyboard）", "ev=kbd_open");
        // texts the history could not keep, sidecars that cannot be read
        row("kept text sidecar failed", "佇列：文字記不進附檔（28），只記在這次執行裡", "ev=q_text_keep_fail code=28");
        row("history blocks sending", "佇列：最近紀錄存不進去（13），先不重送", "ev=q_history_blocked code=13");
        row("language sidecar unreadable", "佇列：略過語言附檔讀不到的錄音（rec-張三.m4a，21），錄音留著", "ev=q_skip_tr code=21");
        row("kept text stored by the drain", "佇列：先前的文字已存進最近紀錄（12 字）", "ev=kept_stored by=flush chars=12");
        row("kept text stored from the list", "最近的聽寫：先前的文字已存進最近紀錄（0 字）", "ev=kept_stored by=recent chars=0");
        row("history with damaged entries", "最近紀錄：略過 2 筆損壞的紀錄", "ev=history_damaged n=2");
        row("history damaged whole", "最近紀錄：檔案損壞，全部讀不出", "ev=history_damaged");
        row("history damaged, earlier wording", "最近紀錄：略過 2 筆損壞的紀錄（存檔前留一份 .bak）", "ev=history_damaged n=2");
        row("damaged history kept", "最近紀錄：損壞的檔案留了一份（history.json.bak）", "ev=history_copy");
        row("damaged history kept again", "最近紀錄：損壞的檔案留了一份（history.json.3.bak）", "ev=history_copy n=3");
        row("damaged history not kept", "最近紀錄：損壞的檔案留不下副本（28），沒有覆蓋", "ev=history_copy_fail code=28");
        row("damaged history past its day", "最近紀錄：損壞的檔案已超過 24 小時，不留副本", "ev=history_copy_old");
        row("told history full", "提醒：最近紀錄無法保存（磁碟已滿）", "ev=told_file what=history why=full");
        row("told settings unreadable", "提醒：設定無法保存（讀不到）", "ev=told_file what=settings why=unreadable");
        row("told recording", "提醒：錄音的語言附檔（讀不到）", "ev=told_file what=recording why=unreadable");
        // prefix and empty message
        row("empty message", "", "drop:unknown");
        row("free text", "有人說了些什麼", "drop:unknown");
    }
    void examples() {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(run(message), expected);
    }

    void prefix_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two-digit ms") << QStringLiteral("09-14 08:05:31.04 更新：已是最新版本") << QStringLiteral("no_prefix");
        QTest::newRow("no space after time") << QStringLiteral("09-14 08:05:31.042更新：已是最新版本") << QStringLiteral("no_prefix");
        QTest::newRow("continuation line") << QStringLiteral("更新：已是最新版本") << QStringLiteral("no_prefix");
        QTest::newRow("ok") << QStringLiteral("09-14 08:05:31.042 更新：已是最新版本") << QString();
    }
    void prefix() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        const DiagFilter::Filtered f = DiagFilter::filterLine(line);
        QCOMPARE(f.dropClass, expected);
        QCOMPARE(f.kept(), expected.isEmpty());
        if (f.kept())
            QCOMPARE(f.line, QStringLiteral("09-14T08:05:31.042 I mic ev=upd_latest"));
    }

    void fieldsLineFlags_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("expected");
        QTest::newRow("是") << QStringLiteral("是") << QStringLiteral("ev=e a=1 b=1");
        QTest::newRow("開") << QStringLiteral("開") << QStringLiteral("ev=e a=1 b=1");
        QTest::newRow("true") << QStringLiteral("true") << QStringLiteral("ev=e a=1 b=1");
        QTest::newRow("否") << QStringLiteral("否") << QStringLiteral("ev=e a=0 b=1");
        QTest::newRow("關") << QStringLiteral("關") << QStringLiteral("ev=e a=0 b=1");
        QTest::newRow("false") << QStringLiteral("false") << QStringLiteral("ev=e a=0 b=1");
        QTest::newRow("TRUE") << QStringLiteral("TRUE") << QStringLiteral("ev=e a=0 b=1");
        QTest::newRow("empty") << QString() << QStringLiteral("ev=e");
    }
    void fieldsLineFlags() {
        QFETCH(QString, group);
        QFETCH(QString, expected);
        // A surplus group and a surplus key are both ignored.
        QCOMPARE(DiagFilter::fieldsLine({group, group, QStringLiteral("x")}, QStringLiteral("e"), {QStringLiteral("a?"), QStringLiteral("b!")}),
                 expected);
        QCOMPARE(DiagFilter::fieldsLine({QStringLiteral("7")}, QStringLiteral("e"), {QStringLiteral("n"), QStringLiteral("m")}),
                 QStringLiteral("ev=e n=7"));
    }

    void finalCheck_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("valid");
        const QString head = QStringLiteral("09-14T08:05:31.042 I mic ");
        QTest::newRow("plain") << head + QStringLiteral("ev=cloud ep=transcribe") << true;
        QTest::newRow("two spaces") << head + QStringLiteral("ev=cloud  ep=transcribe") << false;
        QTest::newRow("leading space") << QStringLiteral(" ") + head + QStringLiteral("ev=cloud") << false;
        QTest::newRow("trailing space") << head + QStringLiteral("ev=cloud ") << false;
        QTest::newRow("slash in value") << head + QStringLiteral("ev=cloud ep=a/b") << false;
        QTest::newRow("seven digits") << head + QStringLiteral("ev=cloud ms=1234567") << false;
        QTest::newRow("six digits") << head + QStringLiteral("ev=cloud ms=123456") << true;
        QTest::newRow("host field") << head + QStringLiteral("ev=cloud host=main") << false;
        QTest::newRow("USER field") << head + QStringLiteral("ev=cloud USER=x") << false;
        QTest::newRow("owner key") << head + QStringLiteral("ev=cloud owner=x") << false;
        QTest::newRow("machine in a value") << head + QStringLiteral("ev=cloud a=machine:x") << false;
        QTest::newRow("exception name") << head + QStringLiteral("ev=x exc=NSInternalInconsistencyException") << true;
        QTest::newRow("error code run") << head + QStringLiteral("ev=x exc=XYZErrorCodeCannotStartRecording") << false;
        QTest::newRow("twelve hex") << head + QStringLiteral("ev=x n=abcdef012345") << false;
        QTest::newRow("eleven hex") << head + QStringLiteral("ev=x n=abcdef01234") << true;
        QTest::newRow("ipv4") << head + QStringLiteral("ev=x a=1.2.3.4") << false;
        QTest::newRow("no field") << head + QStringLiteral("plain") << false;
        QTest::newRow("field then plain") << head + QStringLiteral("ev=x plain") << false;
        QTest::newRow("upper-case key") << head + QStringLiteral("ev=x Key=1") << false;
        QTest::newRow("non-ASCII value") << head + QStringLiteral("ev=x a=é") << false;
        QTest::newRow("net without stamp") << QStringLiteral("I net ev=net kind=t") << true;
        // The plain-token rule: six plain tokens may lead, seven or more may not.
        QTest::newRow("six plain") << QStringLiteral("a b c d e f ev=x") << true;
        QTest::newRow("seven plain") << QStringLiteral("a b c d e f g ev=x") << false;
        QTest::newRow("plain token 25 chars") << QStringLiteral("abcdefghij.abcdefghij.abc ev=x") << false;
        const QString fill = QStringLiteral("ev=x");
        QString at300 = head + fill + QStringLiteral(" v=");
        while (at300.size() < 300) {
            const int room = 300 - at300.size();
            at300 += room >= 4 ? QStringLiteral(" a=b") : QString(room, QLatin1Char('z'));
        }
        QCOMPARE(at300.size(), 300);
        QTest::newRow("300 characters") << at300 << true;
        QTest::newRow("301 characters") << at300 + QLatin1Char('z') << false;
    }
    void finalCheck() {
        QFETCH(QString, line);
        QFETCH(bool, valid);
        QCOMPARE(DiagFilter::isValidLine(line), valid);
    }

    void classifiers() {
        QCOMPARE(DiagFilter::netErrorClass(QStringLiteral("NSURLErrorDomain"), QStringLiteral("-1009")), QStringLiteral("cls=offline code=-1009"));
        QCOMPARE(DiagFilter::netErrorClass(QStringLiteral("NSURLErrorDomain"), QStringLiteral("-1020")), QStringLiteral("cls=offline code=-1020"));
        QCOMPARE(DiagFilter::netErrorClass(QStringLiteral("NSURLErrorDomain"), QStringLiteral("-1004")), QStringLiteral("cls=conn_lost code=-1004"));
        QCOMPARE(DiagFilter::netErrorClass(QStringLiteral("NSURLErrorDomain"), QStringLiteral("-1203")), QStringLiteral("cls=tls code=-1203"));
        QCOMPARE(DiagFilter::netErrorClass(QStringLiteral("NSURLErrorDomain"), QStringLiteral("-999")), QStringLiteral("cls=url code=-999"));
        QCOMPARE(DiagFilter::netErrorClass(QStringLiteral("com.apple.coreaudio.avfaudio"), QStringLiteral("-50")), QStringLiteral("cls=audio code=-50"));
        QCOMPARE(DiagFilter::netErrorClass(QStringLiteral("AVFoundationErrorDomain"), QStringLiteral("1")), QStringLiteral("cls=audio code=1"));
        QCOMPARE(DiagFilter::netErrorClass(QStringLiteral("NSPOSIXErrorDomain"), QStringLiteral("61")), QStringLiteral("cls=sys code=61"));
        QCOMPARE(DiagFilter::netErrorClass(QStringLiteral("nsurlerrordomain"), QStringLiteral("-1001")), QStringLiteral("cls=sys code=-1001"));

        QCOMPARE(DiagFilter::serviceErrorClass(QStringLiteral("NSURLErrorDomain -1001 請求逾時")), QStringLiteral("cls=timeout code=-1001"));
        QCOMPARE(DiagFilter::serviceErrorClass(QStringLiteral("rate_limited")), QStringLiteral("cls=rate_limited"));
        QCOMPARE(DiagFilter::serviceErrorClass(QStringLiteral("HTTP 500")), QStringLiteral("cls=sys code=500"));
        QCOMPARE(DiagFilter::serviceErrorClass(QStringLiteral("Bad reply")), QStringLiteral("cls=other"));
        QCOMPARE(DiagFilter::serviceErrorClass(QStringLiteral("回應解析失敗")), QStringLiteral("cls=parse"));

        QCOMPARE(DiagFilter::appKind(QStringLiteral("com.apple.TextEdit")), QStringLiteral("com.apple.TextEdit"));
        QCOMPARE(DiagFilter::appKind(QStringLiteral("com.apple.")), QStringLiteral("other"));
        QCOMPARE(DiagFilter::appKind(QStringLiteral("org.gnome.gedit")), QStringLiteral("other"));
        QCOMPARE(DiagFilter::appKind(QStringLiteral("org.mozilla.firefox")), QStringLiteral("org.mozilla.firefox"));
        QCOMPARE(DiagFilter::appKind(QStringLiteral("com.quillfen.saytype.mac")), QStringLiteral("self"));
        QCOMPARE(DiagFilter::appKind(QString()), QStringLiteral("none"));
        QCOMPARE(DiagFilter::appKind(QStringLiteral("?")), QStringLiteral("none"));

        QCOMPARE(DiagFilter::endReason(QStringLiteral("準備中取消（麥克風）")), QStringLiteral("warm_cancel"));
        QCOMPARE(DiagFilter::endReason(QStringLiteral("停頓 ")), QStringLiteral("other"));
        QCOMPARE(DiagFilter::endReason(QStringLiteral("6 秒無聲")), QStringLiteral("silence6"));
        QCOMPARE(DiagFilter::endReason(QStringLiteral("?")), QStringLiteral("unknown"));
        QCOMPARE(DiagFilter::deliveryPath(QStringLiteral("整段")), QStringLiteral("whole"));
        QCOMPARE(DiagFilter::deliveryPath(QStringLiteral("整段 ")), QStringLiteral("other"));
    }

    void micLinesCountsAndOrder() {
        QString text;
        for (int i = 0; i < 500; ++i)
            text += kPrefix + QStringLiteral("佇列：補辨識 %1 段\n\n").arg(i);
        const DiagFilter::Lines out = DiagFilter::micLines(text, 300);
        QCOMPARE(out.lines.size(), 300);
        QCOMPARE(out.dropped, 0);
        QVERIFY(out.lines.first().endsWith(QStringLiteral("ev=q_flush n=200")));
        QVERIFY(out.lines.last().endsWith(QStringLiteral("ev=q_flush n=499")));

        const QString mixed = kPrefix + QStringLiteral("不明的一行\n") + QStringLiteral("no prefix\n") + kPrefix +
                              QStringLiteral("登入：狀態=deleting\n") + kPrefix +
                              QStringLiteral("雲端：POST /transcribe 請求#r1 第1次 耗時=100毫秒 回應=999999999999位元組\n") +
                              kPrefix + QStringLiteral("更新：已是最新版本");
        const DiagFilter::Lines m = DiagFilter::micLines(mixed, 300);
        QCOMPARE(m.lines, QStringList{kStamp + QStringLiteral("ev=upd_latest")});
        QCOMPARE(m.dropped, 4);
        const QMap<QString, int> expected = {{QStringLiteral("mic:unknown"), 1},
                                             {QStringLiteral("mic:no_prefix"), 1},
                                             {QStringLiteral("mic:build_nix"), 1},
                                             {QStringLiteral("mic:machine_fail:cloud"), 1}};
        QCOMPARE(m.droppedByClass, expected);

        const DiagFilter::Lines none = DiagFilter::micLines(mixed, 0);
        QVERIFY(none.lines.isEmpty());
        QCOMPARE(none.dropped, 0);
        QVERIFY(none.droppedByClass.isEmpty());
    }

    // ---- mends ----

    // A real recording id has 20 hex digits; kept whole it trips the check for 12 hex digits and
    // the whole transcription line is lost. It is cut to the 8 digits the timing records carry.
    void transcribeLineKeepsShortRecordingId() {
        QCOMPARE(run(QStringLiteral("雲端：POST /transcribe 請求#0f3a9c41d2b7e85a6c10 第1次 耗時=812毫秒 狀態=200 回應=2048位元組")),
                 QStringLiteral("ev=cloud ep=transcribe rid=0f3a9c41 attempt=1 ms=812 http=200 kb=2"));
        // Trace ids as services send them (a UUID, a ray id of 16 hex digits) are cut the same way.
        QCOMPARE(run(QStringLiteral("雲端：POST /segment 請求#seg1 第1次 耗時=90毫秒 狀態=200 回應=100位元組 追蹤=123e4567-e89b-12d3-a456-426614174000")),
                 QStringLiteral("ev=cloud ep=segment rid=seg1 attempt=1 ms=90 http=200 kb=0 trace=123e4567"));
        QCOMPARE(run(QStringLiteral("雲端：POST /segment 請求#seg1 第1次 耗時=90毫秒 狀態=200 回應=100位元組 追蹤=8a1b2c3d4e5f6a7b-LAX")),
                 QStringLiteral("ev=cloud ep=segment rid=seg1 attempt=1 ms=90 http=200 kb=0 trace=8a1b2c3d"));
        // An id whose first eight hold seven digits in a row would trip the seven-digit rule and
        // lose the line (about one random id in thirty): it becomes "x".
        for (const char* id : {"12345678d2b7e85a6c10", "4087479f725b288cb865", "a1234567d2b7e85a6c10"})
            QCOMPARE(run(QStringLiteral("雲端：POST /transcribe 請求#") + QLatin1String(id) +
                         QStringLiteral(" 第1次 耗時=812毫秒 狀態=200 回應=2048位元組")),
                     QStringLiteral("ev=cloud ep=transcribe rid=x attempt=1 ms=812 http=200 kb=2"));
        QCOMPARE(run(QStringLiteral("雲端：POST /segment 請求#seg1 第1次 耗時=90毫秒 追蹤=1234567f-e89b")),
                 QStringLiteral("ev=cloud ep=segment rid=seg1 attempt=1 ms=90"));
    }

    // Levels of -100 dB and below are five characters with the comma; two of them push sixteen
    // levels past the 64 characters of a field value. The levels that fit are kept.
    void deepTrendKeepsWhatFits() {
        QString levels;
        for (int i = 0; i < 16; ++i)
            levels += QStringLiteral(" -160");
        const QString out = run(QStringLiteral("結束前音量趨勢(dB，約每0.3秒)：") + levels + QStringLiteral(" ｜ 歷史最低底噪=-160dB"));
        QString thirteen;
        for (int i = 0; i < 13; ++i)
            thirteen += (i ? QStringLiteral(",") : QString()) + QStringLiteral("-160");
        QCOMPARE(out, QStringLiteral("ev=trend db=") + thirteen + QStringLiteral(" lowest_db=-160"));

        const QString two = run(QStringLiteral("結束前音量趨勢(dB，約每0.3秒)： -50 -50 -50 -50 -50 -50 -50 -50 -50 -50 -50 -50 -50 -50 -120 -130 ｜ 歷史最低底噪=-130dB"));
        QCOMPARE(two, QStringLiteral("ev=trend db=-50,-50,-50,-50,-50,-50,-50,-50,-50,-50,-50,-50,-50,-50,-120 lowest_db=-130"));
        QCOMPARE(run(QStringLiteral("結束前音量趨勢(dB，約每0.3秒)： ｜ 歷史最低底噪=-70dB")), QStringLiteral("ev=trend lowest_db=-70"));
    }

    // After a configuration change the recorder runs its start sequence again, and every line of it
    // carries the suffix "（設定變更後）".
    void rebuildSuffixIsAllowed_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("try") << QStringLiteral("收音：第 1 次嘗試，格式 48000 Hz 2 聲道") << QStringLiteral("ev=start_try n=1 hz=48000 ch=2");
        QTest::newRow("try, read failed") << QStringLiteral("收音：第 2 次嘗試，格式 0 Hz 0 聲道，讀取失敗：取 inputNode 格式 失敗 x 1 y")
                                          << QStringLiteral("ev=start_try n=2 hz=0 ch=0 read_fail=1");
        QTest::newRow("no input") << QStringLiteral("收音：找不到輸入裝置（輸出端 0 Hz 0 聲道｜輸入端 0 Hz 0 聲道｜預設輸入=無｜輸入裝置數=0），不重試")
                                  << QStringLiteral("ev=no_input in_hz=0 in_ch=0 out_hz=0 out_ch=0 default_dev=0 in_devs=0");
        QTest::newRow("no format") << QStringLiteral("收音：找不到輸入裝置（格式 0 Hz 0 聲道），不重試") << QStringLiteral("ev=no_input");
        QTest::newRow("prepare") << QStringLiteral("收音：準備失敗：x，換新 engine") << QStringLiteral("ev=start_fail kind=prepare");
        QTest::newRow("start") << QStringLiteral("收音：engine.start 失敗：x，換新 engine") << QStringLiteral("ev=start_fail kind=start");
        QTest::newRow("bad format") << QStringLiteral("收音：格式無效（0 Hz 0 聲道），換新 engine") << QStringLiteral("ev=start_bad_fmt hz=0 ch=0");
        QTest::newRow("retry") << QStringLiteral("收音：沒有 engine，換新 engine") << QStringLiteral("ev=start_retry");
        QTest::newRow("give up") << QStringLiteral("收音：嘗試 3 次都失敗，放棄（準備失敗：x）") << QStringLiteral("ev=start_give_up n=3");
    }
    void rebuildSuffixIsAllowed() {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(run(message), expected);
        QCOMPARE(run(message + QStringLiteral("（設定變更後）")), expected);
    }

    // Writers replace control characters in outside text; a line that still has one is refused even
    // where a template would rewrite it without the offending text.
    void controlCharactersAreRefused_data() {
        QTest::addColumn<QString>("ch");
        QTest::newRow("tab") << QStringLiteral("\t");
        QTest::newRow("CR") << QStringLiteral("\r");
        QTest::newRow("NUL") << QString(QChar(0));
        QTest::newRow("ESC") << QStringLiteral("\x1b");
        QTest::newRow("DEL") << QStringLiteral("\x7f");
        QTest::newRow("C1") << QString(QChar(0x85));
        QTest::newRow("line separator") << QString(QChar(0x2028));
    }
    void controlCharactersAreRefused() {
        QFETCH(QString, ch);
        QCOMPARE(run(QStringLiteral("收音：設定變更後重建失敗 a") + ch + QStringLiteral("b")), QStringLiteral("drop:control"));
        QCOMPARE(run(QStringLiteral("收音：設定變更後重建失敗 ab")), QStringLiteral("ev=cfg_rebuild_fail"));
    }

    // Forged or damaged lines in mic.log: dropped, or rewritten without their outside text.
    void forgedLinesNeverLeaveRaw() {
        const QString secret = QStringLiteral("sk_live_4eC39HqLyjWDarjtT1zdp7dc");
        const QStringList lines = {
            kPrefix + QStringLiteral("token=") + secret,
            kPrefix + QStringLiteral("收音：設定變更後重建失敗 ") + secret,
            kPrefix + QStringLiteral("更新：發現新版 someone@example.com"),
            kPrefix + QStringLiteral("貼上目標：前景是說箋自己，已帶回 /home/alice/secret.txt"),
            kPrefix + QStringLiteral("雲端：POST /transcribe 請求#a 第1次 耗時=1毫秒 追蹤=alice@example.com"),
            kPrefix + QStringLiteral("雲端：POST /transcribe 請求#a 第1次 耗時=1毫秒 錯誤=") + QString(10000, QLatin1Char('x')),
            kPrefix + QString(10000, QChar(u'字')),
            kPrefix + QStringLiteral("更新：發現新版 ") + QString(QChar(0xfffd)) + QStringLiteral("1.5"),
            kPrefix + QStringLiteral("更新：已是最新版本") + QString(QChar(0)) + QStringLiteral("token=") + secret,
        };
        const QStringList forbidden = {secret, QStringLiteral("example.com"), QStringLiteral("alice"), QStringLiteral("xxxxxxxx"),
                                       QStringLiteral("字字"), QString(QChar(0xfffd)), QString(QChar(0))};
        const DiagFilter::Lines out = DiagFilter::micLines(lines.join(QLatin1Char('\n')), 300);
        QCOMPARE(out.lines.size() + out.dropped, lines.size());
        for (const QString& l : out.lines) {
            QVERIFY2(DiagFilter::isValidLine(l), qPrintable(l));
            for (const QString& f : forbidden)
                QVERIFY2(!l.contains(f), qPrintable(l));
            for (QChar c : l)
                QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, qPrintable(l));
        }
        // The secret-looking token, the 10,000 CJK characters and the NUL line never come through.
        QCOMPARE(out.droppedByClass.value(QStringLiteral("mic:unknown")), 2);
        QCOMPARE(out.droppedByClass.value(QStringLiteral("mic:control")), 1);
    }

    // The table is built once and only read: many threads filtering at once agree with one thread.
    void concurrentUseAgrees() {
        QStringList lines;
        for (int i = 0; i < 200; ++i) {
            lines << kPrefix + QStringLiteral("雲端：POST /segment 請求#r%1 第1次 耗時=%2毫秒 狀態=200 回應=512位元組").arg(i).arg(i * 7);
            lines << kPrefix + QStringLiteral("收音：第一筆 buffer（熱鍵後 %1 毫秒）").arg(i);
            lines << kPrefix + QStringLiteral("不明 %1").arg(i);
        }
        QStringList expected;
        for (const QString& l : lines) {
            const auto f = DiagFilter::filterLine(l);
            expected << (f.kept() ? f.line : f.dropClass);
        }
        std::vector<QStringList> results(6);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < results.size(); ++t)
            threads.emplace_back([&, t] {
                for (const QString& l : lines) {
                    const auto f = DiagFilter::filterLine(l);
                    results[t] << (f.kept() ? f.line : f.dropClass);
                }
            });
        for (auto& th : threads)
            th.join();
        for (const QStringList& r : results)
            QCOMPARE(r, expected);
    }

    void stampFormat() {
        qputenv("TZ", "UTC");
        tzset();
        QCOMPARE(DiagFilter::stamp(1726301131042), QStringLiteral("09-14T08:05:31.042"));
        QCOMPARE(DiagFilter::netKeys().size(), 11);
        QCOMPARE(DiagFilter::netKeys().first(), QStringLiteral("attempt"));
        QCOMPARE(DiagFilter::netKeys().last(), QStringLiteral("http"));
    }
};

SHUOJIAN_TEST_MAIN(TestDiagFilter)
#include "test_diag_filter.moc"
