/*
 * Runs the program from its command line to its exit code. run_shell prepares the arguments,
 * creates the application, claims the single-instance guard, runs the startup chores and only then
 * builds the Shell on the command port. Shell::start wires window, tray, updater, facilities and
 * bridge together and loads the page, which reaches the bridge over a web channel. Closing the
 * window looks up the stored choice and either hides it or quits. The tray, the updater, the exit
 * hook and the signals end the program through quit, which leaves the event loop so that finish
 * can wind up the work.
 */
#include "app/shell/qt/shell.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include "app/shell/qt/app_page.hpp"
#include "app/shell/qt/asset_scheme.hpp"
#include "app/shell/qt/bridge.hpp"
#include "app/shell/qt/build_seams.hpp"
#include "app/shell/close_policy.hpp"
#include "app/shell/dialog_facility.hpp"
#include "app/shell/identity.hpp"
#include "app/shell/qt/main_window.hpp"
#include "app/shell/qt/platform_facilities.hpp"
#include "app/shell/qt/single_instance.hpp"
#include "app/shell/qt/tray.hpp"
#include "app/shell/qt/update_facility.hpp"
#include "app/shell/update/update_settings.hpp"
#include "platform/opener.hpp"
#include "platform/trace.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#endif

namespace brindlow::shell {

namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QIcon make_app_icon() {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2a, 0x30, 0x3c));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    painter.setPen(QPen(QColor(0x9f, 0xe8, 0x8d), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(11, 7), QPointF(11, 25));
    painter.drawEllipse(QRectF(11, 14, 10, 11));
    // The painter must let go of the image before it is converted.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

// The page talks to nothing but its own origin.
class AppOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
  public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        // Data and blob addresses carry content the page already holds, so they pass; a request to
        // any other address is blocked.
        if (AppPage::is_app_url(url) || url.scheme() == QLatin1String("data") ||
            url.scheme() == QLatin1String("blob"))
            return;
        info.block(true);
    }
};

// Qt WebChannel's client script, injected so the page's own scripts find QWebChannel ready.
QWebEngineScript channel_script() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QWebEngineScript script;
    if (file.open(QIODevice::ReadOnly)) script.setSourceCode(QString::fromUtf8(file.readAll()));
    script.setName(QStringLiteral("qwebchannel"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

QWebEngineScript test_script(const QString& source) {
    QWebEngineScript script;
    script.setSourceCode(source);
    script.setName(QStringLiteral("brindlow-test"));
    // Runs before the page's own scripts and in their world, so what it sets on window is visible
    // to them.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

Shell::Shell(CommandPort& commands, Restart restart, QObject* parent)
    : QObject(parent), commands_(commands), restart_(std::move(restart)), icon_(make_app_icon()) {}

Shell::~Shell() {
    // Does nothing when run_shell already called it; otherwise work is wound up while the window
    // and the page still exist.
    finish();
    // The view and the page must go before the profile they use.
    window_.reset();
    delete page_;
    delete profile_;
}

bool Shell::start() {
    // Checked before anything is created, so a failure leaves no window or tray behind and
    // run_shell returns 101.
    if (!AssetSchemeHandler::has_entry_page()) {
        platform::trace_error("brindlow: the embedded front end is missing from this build");
        return false;
    }
    window_ = std::make_unique<MainWindow>();
    window_->setWindowIcon(icon_);
    QApplication::setWindowIcon(icon_);

    tray_ = std::make_unique<Tray>(
        icon_, [this] { show_main_window(); }, [this] { quit(0); });
    connect(window_.get(), &MainWindow::close_requested, this, &Shell::on_close_requested);

    // In a test build asked to, installers are recorded instead of started.
    if ((installer_log_ = build::installer_recorder()))
        installer_log_scope_ = std::make_unique<platform::ScopedOpener>(*installer_log_);
    std::vector<std::string> own_arguments;
    for (const QString& a : QCoreApplication::arguments().mid(1))
        own_arguments.push_back(a.toStdString());
    updater_ = std::make_unique<UpdateFacility>(build::update_settings(update_settings_of_build()),
                                                std::move(own_arguments),
                                                [this](int code) { quit(code); });
    facilities_ = std::make_unique<PlatformFacilities>(
        PlatformFacilities::Hooks{[this](int code) { quit(code); }, restart_, updater_.get()},
        build::scripted_dialogs());
    facilities_->set_window(window_.get());

    // The check looks page_ up at each call, because the page is created only further down.
    bridge_ = std::make_unique<Bridge>(
        commands_, *facilities_, [this] { return page_ && AppPage::is_app_url(page_->url()); });

    profile_ = new QWebEngineProfile(qstr(product_name));
    // A named profile would store data on disk; these two settings keep the HTTP cache and the
    // cookies in memory.
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->installUrlSchemeHandler(QByteArray(asset_scheme.data(), asset_scheme.size()),
                                      new AssetSchemeHandler(profile_));
    profile_->setUrlRequestInterceptor(new AppOnlyInterceptor(profile_));

    page_ = new AppPage(profile_);
    // The scripts, the clipboard setting and the channel are in place before load, so the first
    // document already has them.
    page_->scripts().insert(channel_script());
    if (const QString script = build::page_test_script(); !script.isEmpty())
        page_->scripts().insert(test_script(script));
    // The page copies texts (the feedback address) with the asynchronous clipboard API, which
    // the engine refuses unless the page may use the clipboard; the page is only ever our own.
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    channel_ = new QWebChannel(page_);
    channel_->registerObject(QStringLiteral("bridge"), bridge_.get());
    page_->setWebChannel(channel_);

    window_->view().setPage(page_);
    page_->load(QUrl(qstr(entry_url)));
    // The window takes the focus when it first shows, as any freshly started program's does.
    window_->show();
    window_->activateWindow();
    return true;
}

void Shell::show_main_window() {
    if (window_ && !quitting_) window_->bring_forward();
}

void Shell::on_close_requested() {
    if (quitting_) return;
    // With no tray there would be no icon to bring a hidden window back, so closing ends the
    // program.
    if (!tray_->available()) return quit(0);
    // Read in line with the page's synchronous commands, so a just-saved choice is seen.
    bridge_->run_for_shell("t_load_kv", R"({"k":"close_action"})", [this](CommandAnswer answer) {
        // The tray is asked again because the answer may arrive later than the close request.
        const auto decision =
            decide_close(close_action_from_answer(answer.ok, answer.text), tray_->available());
        if (decision == CloseDecision::quit)
            quit(0);
        else if (window_)
            window_->hide();
    });
}

void Shell::quit(int code) {
    if (quitting_) return;
    // Set first, so later calls return above and the first exit code wins; close requests are then
    // ignored as well.
    quitting_ = true;
    if (window_) {
        window_->allow_close(true);
        window_->hide();
    }
    QCoreApplication::exit(code);
}

void Shell::finish() {
    // Both run_shell and the destructor call this, so the work is done once. The bridge is stopped
    // before the tasks are finished.
    if (finished_) return;
    finished_ = true;
    if (bridge_) bridge_->stop();
    commands_.finish_tasks();
}

#ifndef _WIN32
namespace {
int signal_pipe[2] = {-1, -1};
void on_signal(int) {
    const char byte = 1;
    // A signal handler may call write but not Qt's event functions; the notifier in run_shell
    // turns the byte into a call of quit on the event loop.
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}
}  // namespace
#endif

int run_shell(int argc, char** argv,
              const std::function<std::unique_ptr<CommandPort>()>& make_commands,
              const std::function<void()>& startup_chores) {
    // The program's own command line, passed on unchanged when it restarts itself.
    QStringList own_arguments;
    for (int i = 1; i < argc; ++i) own_arguments << QString::fromLocal8Bit(argv[i]);
    std::vector<std::string> engine_arguments(argv, argv + argc);
    build::prepare_engine(engine_arguments);
    // QApplication keeps using the count and the pointer array, so they and the strings are
    // declared before it and must not be resized while it lives. For a program name and one switch
    // the array has three entries, the last null, and the count is 2.
    std::vector<char*> engine_argv;
    for (auto& argument : engine_arguments) engine_argv.push_back(argument.data());
    engine_argv.push_back(nullptr);
    int engine_argc = static_cast<int>(engine_arguments.size());

    // Qt wants custom web schemes registered and the context sharing attribute set before the
    // application object exists.
    AssetSchemeHandler::register_scheme();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int code = 101;
    QApplication app(engine_argc, engine_argv.data());
    QApplication::setApplicationName(qstr(product_name));
    QApplication::setOrganizationName(qstr(company_name));
    QApplication::setApplicationVersion(qstr(product_version));
    // Hiding the window to the tray must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    const QString program = QApplication::applicationFilePath();

    // Before any data chore: a second start must not create the default sets again.
    SingleInstanceGuard guard(SingleInstanceGuard::default_folder(), qstr(app_identifier));
    // A start that handed over to the running instance counts as a success and ends here, before
    // the chores and the command port.
    switch (guard.acquire()) {
        case SingleInstanceGuard::Outcome::first_instance:
            break;
        case SingleInstanceGuard::Outcome::handed_over:
            return 0;
        case SingleInstanceGuard::Outcome::unanswered:
            return 101;  // nothing was handed over: not a success
    }

    if (startup_chores) startup_chores();

    // The guard is let go of first, so the new process becomes the running instance; when it
    // does not start, this one takes the guard back and stays the running instance.
    auto restart = [&guard, &program, &own_arguments]() -> std::expected<void, std::string> {
        guard.release();
        if (QProcess::startDetached(program, own_arguments)) return {};
        // The error is returned even when the guard is taken back; if another start got in
        // between, that is traced as well.
        if (guard.acquire() != SingleInstanceGuard::Outcome::first_instance)
            platform::trace_error("restart: another start became the running instance");
        return std::unexpected(fmt::format("could not start {}", program.toStdString()));
    };

    // Shell keeps a reference to the commands, and restart one to the guard; both are declared
    // before the shell and so outlive it.
    auto commands = make_commands();
    Shell shell(*commands, restart);
    QObject::connect(&guard, &SingleInstanceGuard::second_instance_started, &shell,
                     &Shell::show_main_window);
#ifndef _WIN32
    // An ending session asks politely: finish running commands instead of dying mid-copy.
    std::unique_ptr<QSocketNotifier> signal_notifier;
    // The handlers are installed only once the socket pair and its notifier are ready, so
    // on_signal has an open end to write to.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) == 0) {
        signal_notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, &shell,
                         [&shell] { shell.quit(0); });
        std::signal(SIGTERM, on_signal);
        std::signal(SIGINT, on_signal);
    }
#endif
    if (shell.start()) {
        code = QApplication::exec();
        shell.finish();
    }
    return code;
}

}  // namespace brindlow::shell
