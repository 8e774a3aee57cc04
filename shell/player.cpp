#include "shell/player.h"

#include "audio/audio_system.h"
#include "audio/music_player.h"
#include "core/run_state.h"
#include "platform/clock.h"
#include "platform/d3dx/cache_folder.h"
#include "platform/gfx/direct3d.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/window.h"
#include "script/types/script_memory.h"
#include "shell/frame_loop.h"
#include "shell/live_reload.h"
#include "shell/loading_screen.h"
#include "shell/player_run.h"
#include "shell/run_outputs.h"
#include "shell/setup_dialog.h"
#include "shell/splash.h"
#include "shell/stop_signals.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

using tavik::core::DisplaySettings;
using tavik::core::RunState;

namespace {

struct Device {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

void releaseDevice(Device& d) {
    if (d.device)
        d.device->Release();
    if (d.d3d)
        d.d3d->Release();
    d = Device{};
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(toDiskPath(path), ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Why an archive path was refused, for the line after the fixed message.
std::string archiveProblem(const std::string& path) {
    const std::string shown = absolutePath(path);
    std::error_code ec;
    const auto status = std::filesystem::status(toDiskPath(path), ec);
    if (!std::filesystem::exists(status))
        return shown + ": no such file";
    if (std::filesystem::is_directory(status))
        return shown + ": a folder, not an archive";
    if (!std::ifstream(toDiskPath(path), std::ios::binary))
        return shown + ": cannot be read";
    return shown + ": not an archive (bad magic)";
}

// The start-up pictures come from the archive, or in loose-file mode from the folder the player
// was started in (not the description's folder); names the first one missing.
std::string missingPicture(const char* name, bool archiveMode, const std::string& archivePath) {
    if (archiveMode)
        return absolutePath(archivePath) + ": holds no " + name;
    return absolutePath(name) + ": no such file; the start-up pictures splash.jpg, loader.jpg " +
           "and loader_bar.jpg are read from the start folder, not from the demo's folder";
}

} // namespace

int runPlayer(const PlayerOptions& options) {
    platform::setMessageBoxesToStderr(options.headless);
    // Checked before anything loads, so a refused folder or a missing encoder costs no wait.
    static auto* outputs = new tavik::shell::RunOutputs(options);
    if (const tavik::shell::FolderCheck check = outputs->prepare(); check.exitCode != 0) {
        std::fprintf(stderr, "tavik: %s\n", check.message.c_str());
        return check.exitCode;
    }
    // Loading the graphics driver overlaps the work below that needs no device.
    const GraphicsBackend backend =
        options.headless ? GraphicsBackend::OpenGLHeadless : GraphicsBackend::OpenGLWindow;
    Direct3DPrepare(backend);
    // Before the run makes its caches.
    tavik::d3dx::setCacheSizeMiB(static_cast<std::uint64_t>(options.cacheSizeMiB));
    // The run lives until the process exits: loaders keep pointers into the sources' records
    // and every engine into the subsystem objects.
    static auto* run = new PlayerRun;
    tavik::core::Services& services = run->services();
    tavik::core::FatalErrors& fatal = *services.fatal;
    RunState& state = *services.run;
    run->physics().contactPairs = static_cast<int>(options.physicsContacts);
    // Made absolute now: the working directory changes to the demo's folder later.
    if (!options.bakeDir.empty())
        run->physics().bakeDirectory = std::filesystem::absolute(options.bakeDir).string();

    // Data source, from the command line.
    const std::string& commandLine = options.path;
    const bool archiveMode = commandLine.empty() || commandLine.find(".dat") != std::string::npos;
    const std::string archivePath = commandLine.empty() ? "demo.dat" : commandLine;
    if (archiveMode) {
        if (!run->packedSource().probeArchive(archivePath)) {
            fatal.setDetail(archiveProblem(archivePath));
            fatal.fatal("Error reading demo.dat");
        }
        setCurrentDataSource(&run->packedSource());
    } else {
        setCurrentDataSource(&run->filesystemSource());
    }

    // Splash picture, read before the working directory changes.
    ByteBufferHandle splashBytes;
    ZebDataHandler_Raw raw;
    std::string error;
    if (!currentDataSource()->loadResource("splash.jpg", raw, splashBytes, 0, error)) {
        fatal.setDetail(missingPicture("splash.jpg", archiveMode, archivePath));
        fatal.fatal("Error loading demo.dat (splash)");
    }
    const int32_t splashSize = currentDataSource()->getDataSize("splash.jpg");
    const auto splash = decodeSplash(reinterpret_cast<const uint8_t*>(splashBytes.get()),
                                     static_cast<size_t>(splashSize > 0 ? splashSize : 0));
    if (!splash) {
        fatal.setDetail((archiveMode ? absolutePath(archivePath) + ": splash.jpg"
                                     : absolutePath("splash.jpg")) +
                        ": not a picture the player can decode (JPEG, PNG, BMP)");
        fatal.fatal("Error loading demo.dat (iPicture splash)");
    }
    fatal.setDetail({});

    // The command line's choices, shown in the setup dialog where the user has the last word.
    DisplayRequest request{options.width, options.height, options.windowed, options.noVsync};
    if (options.desktopMode &&
        (options.headless || !platform::desktopSize(request.width, request.height)))
        std::fprintf(stderr, "tavik: --mode desktop: no desktop to take the resolution of; "
                             "playing at the default size\n");
    DisplaySettings settings = settingsWithoutDialog(request);
    if (!options.noDialog)
        runSetupDialog(&*splash, request, settings);
    if (options.headless)
        settings.fullscreen = false;
    state.display = settings;
    // Captures at a fixed frame rate are repeatable: the script random numbers start from 0
    // there unless a seed is given.
    state.scriptSeed = options.seed;
    if (!state.scriptSeed && options.fps > 0)
        state.scriptSeed = 0;
    state.reduceLOD = settings.fullDetail ? 0 : 1;
    state.pixShaders = settings.pixShaders ? 1 : 0;

    // Window and device.
    std::unique_ptr<platform::Window> window;
    if (!options.headless) {
        window = platform::Window::create(settings.width, settings.height, settings.fullscreen);
        if (!window)
            fatal.fatal("Failed to create the window (" + platform::lastWindowError() +
                        "); without a display, play with --headless");
    }
    state.screenWidth = settings.width;
    state.screenHeight = settings.height;
    // Paths on the command line are relative to the start folder, left below.
    if (std::string why; options.logFile != "-" && !services.log->openFile(options.logFile, why))
        std::fprintf(stderr, "tavik: cannot write the log %s: %s; logging to stderr\n",
                     options.logFile.c_str(), why.c_str());
    else if (options.logFile != "-")
        tavik::core::setWarningCopy(services.log);
    services.log->setDiagnostics(options.diagnostics);
    Direct3DSetDiagnostics(options.diagnostics);
    configureAudio(outputs->audioMode(), options.fps);
    if (const std::string failure = audioWriteError(); !failure.empty()) {
        std::fprintf(stderr, "tavik: cannot write %s\n", failure.c_str());
        platform::exitProcess(1);
    }
    // From here a stop signal ends the run in order: while loading as Escape does, then at the
    // next frame.
    tavik::shell::installStopSignals();
    run->host().setCallbackTimeLimit(options.scriptTimeLimit);
    const auto scriptBytes = static_cast<size_t>(options.scriptMemoryMiB) << 20;
    tavik::script::types::setScriptMemoryBudget(scriptBytes);
    services.budget->setLimit(tavik::gfx::BudgetPool::Texture,
                              static_cast<uint64_t>(options.textureMemoryMiB) << 20);
    services.budget->setLimit(tavik::gfx::BudgetPool::Mesh,
                              static_cast<uint64_t>(options.meshMemoryMiB) << 20);

    // What needs no device overlaps making it: the script engines the description will
    // compile are made while the driver loads; the loader pictures are converted and the
    // scriplets compiled on a helper thread while the device is made and the loading screen
    // first drawn. The data source is read here, before: it serves one thread.
    for (const char* picture : {"loader.jpg", "loader_bar.jpg"})
        if (currentDataSource()->getDataSize(picture) <= 0) {
            fatal.setDetail(missingPicture(picture, archiveMode, archivePath));
            break;
        }
    // The helper's work and its thread are the process's: an exit meanwhile (a fatal error,
    // Escape) waits for the helper rather than pull its data away.
    struct Ahead {
        LoadingScreen::Files loaderFiles;
        std::vector<ScriptHost::ScripletSource> scriplets;
        std::promise<LoadingScreen::Pictures> pictures;
        std::jthread thread;
    };
    static Ahead ahead;
    ahead.loaderFiles = LoadingScreen::readFiles(run->textures());
    fatal.setDetail({});
    std::string descriptionName = "main.demo";
    if (!archiveMode) {
        const DescriptionLocation where = splitDescriptionPath(commandLine);
        if (!where.directory.empty() && !platform::changeDirectory(toDiskPath(where.directory)))
            std::fprintf(stderr, "tavik: cannot enter the folder %s\n", where.directory.c_str());
        descriptionName = where.fileName;
    }
    ScriptHost& host = run->host();
    // A scriplet the script budget could not compile is left for loading to refuse unread.
    const auto compilable = static_cast<int64_t>(host.largestScriplet());
    for (const Demo::ScriptScene& scene : Demo::scriptScenes(descriptionName))
        if (std::string text; currentDataSource()->getDataSize(scene.scriplet) <= compilable &&
                              readPrivateText(scene.scriplet, text))
            ahead.scriplets.push_back({scene.name, scene.scriplet, std::move(text)});
    while (host.preparedEngineCount() < ahead.scriplets.size() && Direct3DPreparing(backend) &&
           host.prepareEngine()) {
    }
    std::future<LoadingScreen::Pictures> loaderPictures = ahead.pictures.get_future();
    ahead.thread = std::jthread([&host] {
        ahead.pictures.set_value(LoadingScreen::convert(ahead.loaderFiles));
        host.precompile(ahead.scriplets);
        ScriptHost::releaseThreadData();
    });

    Device d;
    d.d3d = Direct3DCreate9(32, backend);
    if (!d.d3d) {
        // The helper still compiles scripts; exiting under it would tear the engine down
        // while it runs.
        if (ahead.thread.joinable())
            ahead.thread.join();
        fatal.fatal("Failed to init Direct3D 9 device");
    }
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = static_cast<UINT>(settings.width);
    params.BackBufferHeight = static_cast<UINT>(settings.height);
    params.BackBufferFormat = settings.bitsPerPixel == 32 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = window.get();
    params.Windowed = settings.fullscreen ? 0 : 1;
    params.EnableAutoDepthStencil = 1;
    params.AutoDepthStencilFormat = D3DFMT_D16;
    params.PresentationInterval =
        settings.vsync ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE;
    HRESULT hr = d.d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.get(),
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &d.device);
    if (FAILED(hr))
        hr = d.d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.get(),
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &d.device);
    if (FAILED(hr))
        fatal.fatal(std::string("Failed to create DirectX device:\n") + DXGetErrorString(hr) +
                    "\n");

    if (FAILED(d.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE))) {
        releaseDevice(d);
        window.reset();
        platform::showCursor(true);
        platform::showMessageBox("Error", "DirectX init error - basic renderstate",
                                 platform::MessageIcon::Exclamation);
        return 1;
    }
    d.device->SetRenderState(D3DRS_LIGHTING, 0);
    d.device->SetRenderState(D3DRS_ZENABLE, 1);
    run->attachDevice(d.device);

    // Demo and loading.
    Demo* demo = &run->demo();
    static auto* loadingScreen = new LoadingScreen(d.device, run->textures(), loaderPictures.get());
    loadingScreen->draw(0.0f);
    // The host is the helper's until it is done.
    ahead.thread.join();
    ahead.scriplets = {};
    ahead.loaderFiles = {};
    // Messages about the demo's files name them by their real place.
    const std::string sourceLabel = archiveMode ? absolutePath(archivePath) + ": "
                                                : std::filesystem::current_path().string() + "/";
    demo->setSourceLabel(sourceLabel);
    if (!demo->load(descriptionName, "", nullptr)) {
        releaseDevice(d);
        window.reset();
        platform::showCursor(true);
        platform::showMessageBox("Error", "Error loading demo", platform::MessageIcon::Exclamation);
        std::fprintf(stderr, "%s%s\n", sourceLabel.c_str(), demo->loadError().c_str());
        shutdownAudio();
        return 1;
    }
    host.releasePreparedEngines();
    run->prt().setDiskCache(!options.noPrtCache);
    // Music started before the first frame is done plays from where it would be at --start.
    state.resumeSeconds = options.startSeconds > 0 ? static_cast<float>(options.startSeconds) : -1;
    demo->start(*loadingScreen, &run->prtPreparation());
    loadingScreen->finish();
    // A stop during the last init function or the precomputation ends the run as one during
    // loading does, not with the first frame.
    if (tavik::shell::stopRequested()) {
        releaseDevice(d);
        shutdownAudio();
        outputs->finish();
        platform::exitProcess(1);
    }

    d.device->SetRenderState(D3DRS_ZENABLE, 1);
    if (settings.fullscreen) {
        platform::showCursor(false);
        d.device->Present(nullptr, nullptr, nullptr, nullptr);
    }

    // The frame loop.
    std::unique_ptr<FrameClock> clock;
    if (options.fps > 0)
        clock = std::make_unique<FixedStepClock>(options.fps);
    else
        clock = std::make_unique<MillisecondClock>();
    IDirect3DDevice9* device = d.device;
    FrameLoopHooks hooks;
    hooks.clear = [device] {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    };
    hooks.publishTime = [&services](float seconds) {
        services.clock->seconds = seconds;
        advanceAudioClock(seconds);
    };
    hooks.frame = [demo, &state] {
        demo->frame();
        state.resumeSeconds = -1.0f;
    };
    hooks.present = [device] { device->Present(nullptr, nullptr, nullptr, nullptr); };
    hooks.afterPresent = [device](long frame) {
        if (std::string failure = outputs->frame(device, frame); !failure.empty()) {
            // A capture that cannot be written is no capture: stop now rather than play on.
            failure = outputs->abandon(std::move(failure));
            shutdownAudio();
            std::fprintf(stderr, "tavik: cannot write %s\n", failure.c_str());
            platform::exitProcess(1);
        }
    };
    hooks.escapeDown = [] { return platform::escapeDown() || tavik::shell::stopRequested(); };
    hooks.clockCorrectionMs = [] { return takeDemoClockCorrection() * 1000.0; };
    // Playing in a window, the transport keys move through the demo and the music follows.
    static tavik::shell::Transport transport(
        {[] { return musicPositionSeconds(); },
         [](double seconds) { audioEngine().seek(musicPlayer().channel(), seconds); },
         [](bool paused) { audioEngine().pauseMusic(musicPlayer().channel(), paused); }});
    transport.restarted = [demo] { demo->rewind(); };
    if (window) {
        hooks.transport = &transport;
        hooks.transportKeys = [] { return platform::takePressedKeys(); };
    }
    static std::unique_ptr<tavik::shell::LiveReload> liveReload;
    if (options.watch && archiveMode) {
        std::fprintf(stderr, "tavik: --watch reloads a folder of loose files (name its "
                             "main.demo); an archive plays without it\n");
    } else if (options.watch) {
        tavik::shell::ReloadTargets targets;
        targets.isScriplet = [demo](const std::string& name) { return demo->usesScriplet(name); };
        targets.scriplet = [demo](const std::string& name, std::string& why) {
            return demo->reloadScriplet(name, why);
        };
        targets.description = [demo, descriptionName](const std::string&, std::string& why) {
            return demo->reloadDescription(descriptionName, why);
        };
        targets.resource = [](const std::string& name, std::string& why) {
            return run->reloadResource(name, why);
        };
        targets.report = [&services](const std::string& line) {
            services.log->write("tavik: " + line + "\n");
        };
        // The working directory is the demo's folder by now.
        liveReload = std::make_unique<tavik::shell::LiveReload>(".", std::move(targets));
        platform::Window* shown = window.get();
        hooks.betweenFrames = [shown, &services] {
            liveReload->poll(platform::milliseconds());
            if (!shown)
                return;
            static std::string title;
            char text[64];
            std::snprintf(text, sizeof text, "Tavik %.1f s%s", services.clock->seconds,
                          transport.paused() ? " (paused)" : "");
            if (title != text) {
                title = text;
                shown->setTitle(title);
            }
        };
    }
    int code = runFrameLoop(*clock, state, hooks, {options.frames, options.startSeconds});
    shutdownAudio();
    if (const std::string failure = outputs->finish(); !failure.empty()) {
        std::fprintf(stderr, "tavik: cannot write %s\n", failure.c_str());
        code = 1;
    }
    platform::exitProcess(code);
}
