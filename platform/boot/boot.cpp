// Boot and shut-down of the machine the program runs on.
#include "platform/dos/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/input_level.h"
#include "platform/boot/library.h"
#include "platform/boot/program_view.h"
#include "platform/boot/remembered_look.h"
#include "platform/cli/key_script.h"
#include "platform/cli/options.h"
#include "platform/cli/settings.h"
#include "platform/devices/dsp_device.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/dos/map_files.h"
#include "platform/headless/headless_machine.h"
#include "platform/headless/progress.h"
#include "platform/headless/render_summary.h"
#include "platform/headless/replay_machine.h"
#include "platform/live/display_sdl.h"
#include "platform/live/live_input_sdl.h"
#include "platform/live/live_sdl.h"
#include "platform/looks/look_change.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/machine/stop.h"
#include "platform/media/audio_file.h"
#include "platform/media/input_spool.h"
#include "platform/media/look_maps.h"
#include "platform/media/look_source.h"
#include "platform/media/output_file.h"
#include "platform/media/png_file.h"
#include "platform/media/recorder.h"
#include "platform/media/title_card.h"
#include "platform/mpris/now_playing.h"
#include "platform/session/session_file.h"
#include "platform/session/session_recording.h"
#include "platform/text/quoted_text.h"
#include "platform/xdg/user_folder.h"

namespace {

// This process renders one input of several (the library's child).
bool oneOfALibrary = false;

[[noreturn]] void misuse(const std::string& what) {
    std::fprintf(stderr, "kaleidoscope: %s\n%s\n", what.c_str(), USAGE_LINE);
    std::exit(2);
}

void printStats() {
    std::fprintf(stderr,
                 "{\"machine\":\"%s\",\"steps\":%llu,\"cycles\":%llu,\"keys_read\":%llu,\"samples_read\":%llu,"
                 "\"samples_skipped\":%llu,\"frames\":%llu,\"palette_uploads\":%llu%s}\n",
                 machine->name, static_cast<unsigned long long>(runStats.steps),
                 static_cast<unsigned long long>(runStats.cycles), static_cast<unsigned long long>(runStats.keysRead),
                 static_cast<unsigned long long>(runStats.samplesRead),
                 static_cast<unsigned long long>(runStats.samplesSkipped),
                 static_cast<unsigned long long>(runStats.framesShown),
                 static_cast<unsigned long long>(runStats.paletteUploads), liveStatsJson().c_str());
}

// The looks, one a line, `current` marked as --list-devices marks the default.
void printLooks(std::FILE* out, const std::string& current) {
    for (const std::string& name : lookNames()) {
        std::fprintf(out, name == current ? "* %s (current)\n" : "  %s\n", name.c_str());
    }
}

// The window's look keys: the look changed, and kept for the next run.
std::string changeLookByKey(int steps) {
    const std::string name = changeLookBy(steps);
    if (!options.noConfig) rememberLook(name);
    return name;
}

// The name a look made from `path` goes by: the file's, as a look's name can be.
std::string madeLookName(const std::string& path) {
    std::string name;
    for (char c : inputName(path)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        name += plain ? c : '-';
    }
    name.erase(0, name.find_first_not_of("-"));
    name = name.substr(0, 64);
    return isLookName(name) && name != CLASSIC_LOOK ? name : "from-file";
}

// --look-from, and --save-look: the look made, kept if asked, and chosen.
// What cannot be made or kept ends the run before any work.
void makeAskedLook() {
    if (options.lookFrom.empty()) return;
    LookColours colours;
    std::string reason;
    if (!lookColoursFrom(options.lookFrom, colours, reason)) {
        std::fprintf(stderr, "kaleidoscope: cannot make a look from %s: %s\n", shownName(options.lookFrom).c_str(),
                     reason.c_str());
        std::exit(2);
    }
    const LookMaps maps = makeLookMaps(colours.colours, colours.kind);
    const std::string name = options.saveLook.empty() ? madeLookName(options.lookFrom) : options.saveLook;
    if (!options.saveLook.empty()) {
        const std::string folder = defaultUserMapFolder() + "/looks/" + name;
        static const char* const MAPS[] = {"clouds.map", "default.map", "colshift.map"};
        bool kept = !defaultUserMapFolder().empty() && makeUserFolders(folder, reason);
        if (defaultUserMapFolder().empty()) reason = "there is no home folder";
        for (int i = 0; kept && i < 3; ++i) kept = writeWholeFile(folder + "/" + MAPS[i], maps.text[i], reason);
        if (!kept) {
            std::fprintf(stderr, "kaleidoscope: cannot keep the look %s: %s\n", name.c_str(), reason.c_str());
            std::exit(2);
        }
        if (!options.quiet)
            std::fprintf(stderr, "kaleidoscope: the look %s is kept in %s\n", name.c_str(), folder.c_str());
    }
    addMadeLook(name, maps.text);
    options.look = name;
}

// --look and the setting: a name that is no look ends the run before any work.
// Without them, a window starts in the look its keys last chose; the list of
// looks marks that one, and only a window's start mends a damaged file.
void chooseStartLook() {
    const bool window = !options.headless && options.replay.empty() && !options.listDevices && !options.listDisplays;
    if (options.look.empty() && window && !options.noConfig) {
        options.look = readRememberedLook(CLASSIC_LOOK, !options.listLooks);
    }
    const std::string current = options.look.empty() ? CLASSIC_LOOK : options.look;
    if (options.listLooks) {
        printLooks(stdout, current);
        std::exit(0);
    }
    if (options.look.empty() || chooseLook(options.look)) return;
    std::fprintf(stderr, "kaleidoscope: there is no look called %s; the looks are:\n", quoted(options.look).c_str());
    printLooks(stderr, CLASSIC_LOOK);
    std::exit(2);
}

// A clip's run ends once the frame after it is reached: nothing later is drawn.
int64_t framesToRun() {
    if (options.toFrame <= 0) return options.frames;
    return options.frames < 0 ? options.toFrame + 1 : std::min(options.frames, options.toFrame + 1);
}

RecordingConfig recordingConfig(const FileIdentity& input) {
    RecordingConfig config;
    config.path = options.record;
    config.soundFile = options.input;
    config.input = input;
    config.scale = options.scale;
    config.videoWidth = options.videoWidth;
    config.videoHeight = options.videoHeight;
    config.firstFrame = static_cast<uint64_t>(options.fromFrame);
    config.endFrame = static_cast<uint64_t>(options.toFrame);
    return config;
}

// Whether the folder a new file would go into is there.
bool folderExists(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Frames are 1/60 s of the input; a recording holds one per frame shown
// (at least the one of the screen at shut-down).
RenderSummary summariseRender() {
    RenderSummary summary;
    summary.framesShown = headlessFramesTaken();
    const uint64_t length = headlessInputLength();
    const uint32_t rate = headlessInputRateHz();
    if (length != AudioFile::UNKNOWN_FRAMES && rate != 0) {
        // ceil(length * 60 / rate), for any length a header may claim.
        summary.inputFrames =
            length / rate * FRAMES_PER_SECOND + ((length % rate) * FRAMES_PER_SECOND + rate - 1) / rate;
    }
    if (options.frames >= 0) {
        const uint64_t limit = static_cast<uint64_t>(options.frames);
        summary.inputFrames = summary.inputFrames == 0 ? limit : std::min(summary.inputFrames, limit);
    }
    return summary;
}

// --help and --version answer here and misuse stops here; then the
// settings file goes under the command line.
void readCommandLine(int argc, char** argv) {
    std::string error;
    switch (parseOptions(argc, argv, options, error)) {
    case ParseOutcome::Help: std::fputs(helpText().c_str(), stdout); std::exit(0);
    case ParseOutcome::Version:
        std::printf("%s\n%s\n%s\nlibpng %s\n", VERSION_TEXT, sdlVersion().c_str(), sndfileVersion(), pngVersion());
        std::exit(0);
    case ParseOutcome::Misuse: misuse(error);
    case ParseOutcome::Run: break;
    }
    if (options.noConfig) return;
    // Its warnings are about a file the user made, so --quiet keeps them.
    std::string warning;
    if (applySettingsFile(settingsFilePath(), argc, argv, options, error, warning) != SettingsOutcome::Applied) {
        std::fprintf(stderr, "kaleidoscope: %s\n", error.c_str());
        std::exit(2);
    }
    if (!warning.empty()) std::fprintf(stderr, "kaleidoscope: warning: %s\n", warning.c_str());
}

// Another program's window: one, and not with the terminal.
void checkWindowChoice() {
    if (options.rootWindow && options.windowId != 0)
        misuse("options --root and --window-id are two windows: choose one");
    if ((options.rootWindow || options.windowId != 0) && options.terminal) {
        misuse(std::string("option ") + (options.rootWindow ? "--root" : "--window-id") +
               " draws into a window, --terminal into the terminal: choose one");
    }
}

// No output may replace the input, nor be refused only after the render:
// --dump-frame's name is checked here (--record's when it starts). The
// input's identity, for those checks.
FileIdentity checkDumpFrame() {
    const FileIdentity input = options.input.empty() ? FileIdentity{} : identifyInput(options.input);
    if (options.dumpFrame.empty()) return input;
    std::string error;
    if (!folderExists(options.dumpFrame)) {
        // As --record does, before any work: a folder that is not there.
        error = std::strerror(ENOENT);
    } else if (recordingWrites(options.record, options.dumpFrame)) {
        // Two outputs that are one file: refused as the input is.
        error = "--record writes that file too";
    } else if (checkOutputName(options.dumpFrame, input, error)) {
        return input;
    }
    std::fprintf(stderr, "kaleidoscope: cannot write %s: %s\n", shownName(options.dumpFrame).c_str(), error.c_str());
    std::exit(2);
}

// The path the input is read from. A recording with sound reads the input
// again, through ffmpeg: standard input or a pipe is read once, into a
// private copy that both read.
std::string inputToRead() {
    std::string inputPath = options.input;
    std::string error;
    if (options.headless && recordingTakesSound(options.record) && inputIsStream(options.input) &&
        !spoolInput(options.input, framesToRun(), MOST_SPOOL_BYTES, inputPath, error)) {
        std::fprintf(stderr, "kaleidoscope: %s\n", error.c_str());
        std::exit(1);
    }
    return inputPath;
}

// --replay: the session read whole, or refused before any work.
void startSessionReplay() {
    Session session;
    std::string error;
    const std::string name = shownName(options.replay);
    if (readSessionFile(options.replay, session, error) != SessionReadOutcome::Read) {
        std::fprintf(stderr, "kaleidoscope: cannot replay %s: %s\n", name.c_str(), error.c_str());
        std::exit(2);
    }
    if (!session.complete && !options.quiet) {
        std::fprintf(stderr,
                     "kaleidoscope: warning: %s ends early, after byte %llu (%llu whole blocks): replaying that far\n",
                     name.c_str(), static_cast<unsigned long long>(session.bytesUsed),
                     static_cast<unsigned long long>(session.blocks));
    }
    startReplay(std::move(session));
}

// The chosen machine started on its sound source. A source that does not
// open is said so, and the program then finds no sound card.
void startChosenMachine(const std::string& inputPath) {
    std::string error;
    bool sourceOpen = false;
    if (!options.replay.empty()) {
        startSessionReplay();
        return;
    }
    if (options.headless) {
        sourceOpen = startHeadless(inputPath, options.keyScript, framesToRun(), error);
    } else {
        clockRates = REAL_TIME_RATES;
        LiveConfig live;
        live.window.fullscreen = options.fullscreen;
        live.window.videoDriver = options.videoDriver;
        live.window.display = options.display;
        live.window.quiet = options.quiet;
        live.window.osd = !options.noOsd;
        live.window.program = readProgramView;
        live.window.changeLook = changeLookByKey;
        if (options.windowId != 0 || options.rootWindow) drawIntoWindow(options.windowId, options.rootWindow);
        if (!options.noNowPlaying && options.input.empty() && startNowPlaying()) {
            live.window.nowPlaying = [](bool& changed) {
                changed = pollNowPlaying();
                return nowPlaying();
            };
        }
        live.audio.input = options.input;
        live.audio.monitor = options.monitor;
        live.audio.device = options.device;
        live.audio.capture = options.capture;
        live.audio.quiet = options.quiet;
        live.terminal = options.terminal;
        live.terminalStyle = options.terminalGraphics == "blocks" ? CellStyle::HalfBlocks : CellStyle::Braille;
        live.terminalGraphics = options.terminalGraphics.empty()      ? TerminalGraphics::Detect
                                : options.terminalGraphics == "sixel" ? TerminalGraphics::Sixel
                                : options.terminalGraphics == "kitty" ? TerminalGraphics::Kitty
                                                                      : TerminalGraphics::Cells;
        sourceOpen = startLiveMachine(live, error);
    }
    if (!sourceOpen) {
        // The platform's own line; the program then finds no sound card.
        std::fprintf(stderr, "kaleidoscope: %s\n", error.c_str());
        audioSource = nullptr;
    }
}

// The level stage: live always (its keys change the gain), headless only
// when asked for, so that without the options every sample is as read.
void insertLevelStage() {
    if (options.gain == 0 && !options.autoGain && options.headless) return;
    if (!options.replay.empty()) return; // the session's values are the level stage's already
    resetInputLevel();
    if (options.autoGain) setAutomaticGain();
    if (options.gain != 0) setFixedGain(options.gain);
    if (options.headless) {
        insertInputLevel(convertHeadlessWide);
    } else {
        insertInputLevel(liveWideSource(), liveSampleTime());
    }
}

// --record started, or refused before any work, as --dump-frame's name is.
void startAskedRecording(const FileIdentity& input, const std::string& inputPath) {
    if (options.record.empty()) return;
    RecordingConfig recording = recordingConfig(input);
    recording.soundFile = inputPath;
    // Live capture: the captured sound becomes the video's track.
    if (!options.headless && options.input.empty()) recording.liveSoundRateHz = liveCaptureRateHz();
    // Live, the recording starts with the input's sound.
    if (!options.headless) recording.soundStarted = liveSoundHeard;
    // A stream: in real time; live, the run outlives its receiver.
    recording.paced = options.headless;
    recording.goOnWithoutIt = !options.headless;
    // A replay: the session's sound, handed over with its frames.
    if (!options.replay.empty()) {
        recording.soundFile.clear();
        recording.liveSoundRateHz = replaySoundRateHz();
    }
    if (recording.liveSoundRateHz != 0 && options.replay.empty()) keepLiveSound();
    // The input's tags; a file without a title is named by its file name.
    if (options.titleCard && options.headless && options.replay.empty()) {
        const std::string& title = headlessInputTitle();
        setTitleCard(title.empty() ? inputName(inputPath) : title, headlessInputArtist());
        recording.titleCardFrames = TITLE_CARD_FRAMES;
    }
    std::string error;
    if (!startRecording(recording, error)) {
        std::fprintf(stderr, "kaleidoscope: %s\n", error.c_str());
        std::exit(2);
    }
}

// --record-session: after --record, so that it sees the frames first and
// hands them on; before the program opens its map files.
void startAskedSessionRecording(const FileIdentity& input) {
    if (options.recordSession.empty()) return;
    const uint32_t soundRate = liveCaptureRateHz();
    if (soundRate != 0) keepLiveSound();
    std::string error;
    // Written under its name from the start, so that a run cut short leaves
    // it; never over the input or another output.
    const bool otherOutput = options.recordSession == options.dumpFrame || options.recordSession == options.record;
    if (otherOutput) error = "another output writes that file too";
    if (otherOutput || !checkOutputName(options.recordSession, input, error) ||
        !startSessionRecording(options.recordSession, soundRate, error)) {
        std::fprintf(stderr, "kaleidoscope: cannot write %s: %s\n", shownName(options.recordSession).c_str(),
                     error.c_str());
        std::exit(2);
    }
}

// --list-displays: 0, or 1 where no window system answers.
int listDisplays() {
    std::string lines, reason;
    int count = 0;
    if (!listLiveDisplays(options.videoDriver, lines, count, reason)) {
        std::fprintf(stderr, "kaleidoscope: cannot list the displays: %s\n", reason.c_str());
        return 1;
    }
    std::fputs(lines.c_str(), stdout);
    return 0;
}

// --display N: a display that is there, or the list and status 2 before any
// work. Where no window system answers, opening the window says so.
void checkChosenDisplay() {
    if (options.display == 0 || options.terminal) return;
    std::string lines, reason;
    int count = 0;
    if (!listLiveDisplays(options.videoDriver, lines, count, reason) || options.display <= count) return;
    std::fprintf(stderr, "kaleidoscope: there is no display %d; the displays are:\n%s", options.display, lines.c_str());
    std::exit(2);
}

} // namespace

void bootMachine(int argc, char** argv) {
    readCommandLine(argc, argv);
    checkWindowChoice();
    makeAskedLook();
    chooseStartLook();
    installStopHandlers();
    // Several inputs: returns only in the child that renders one of them.
    if (options.headless && !options.inputs.empty()) {
        renderEachInput();
        oneOfALibrary = true;
    }
    machine = !options.replay.empty() ? &replayMachine : options.headless ? &headlessMachine : &liveMachine;
    if (options.listDevices) std::exit(listCaptureDevices(options.capture));
    if (options.listDisplays) std::exit(listDisplays());
    checkChosenDisplay();
    const FileIdentity input = checkDumpFrame();
    const std::string inputPath = inputToRead();
    startChosenMachine(inputPath);
    insertLevelStage();
    attachDac();
    if (audioSource != nullptr) attachDsp();
    // Before the recording's sink, so that a frame is recorded before the look changes after it.
    startLookCycle(static_cast<uint64_t>(options.cycleFrames));
    startAskedRecording(input, inputPath);
    startAskedSessionRecording(input);
    startProgress(ProgressConfig{options.headless, options.quiet, framesToRun()});
}

int shutdownMachine() {
    int status = 0;
    std::string error;
    finishProgress();
    const bool recording = !options.record.empty();
    if (machine == &replayMachine) passRemainingReplaySound();
    if (!finishRecording(error)) {
        if (recordingReaderClosed()) {
            // `--record - | head -c 1000`: the reader had enough. No word, and
            // the status a broken pipe gives (128 + SIGPIPE).
            status = 128 + SIGPIPE;
        } else {
            std::fprintf(stderr, "kaleidoscope: %s\n", error.c_str());
            status = 1;
        }
    }
    if (!options.dumpFrame.empty() &&
        !writeScreenPng(options.dumpFrame, framePixels, dacRegisters, error, options.scale != 0 ? options.scale : 1)) {
        std::fprintf(stderr, "kaleidoscope: %s\n", error.c_str());
        status = 1;
    }
    if (!finishSessionRecording(error)) {
        std::fprintf(stderr, "kaleidoscope: %s\n", error.c_str());
        status = 1;
    }
    if (machine == &liveMachine && liveWindowLost() && !liveWindowForeign() && status == 0) status = 1;
    if (machine == &liveMachine) stopLiveMachine();
    stopNowPlaying();
    if (options.stats) printStats();
    if (machine == &headlessMachine) {
        const RenderSummary summary = summariseRender();
        const int signalNumber = stopSignal();
        // A library's video is whole or not there: the next run makes it.
        const bool dropPart = oneOfALibrary && signalNumber != 0 && recording && status == 0 &&
                              options.record.find('%') == std::string::npos;
        if (dropPart) std::remove(options.record.c_str());
        if (signalNumber != 0) {
            // What a script needs to tell a cut render from a whole one.
            std::fprintf(stderr, "kaleidoscope: %s\n",
                         interruptedLine(summary, recording && status == 0 && !dropPart ? options.record : "").c_str());
            if (status == 0) status = 128 + signalNumber;
        } else if (status == 0 && recording && !options.quiet && isatty(STDERR_FILENO) == 1) {
            const std::string line = writtenLine(summary, options.record);
            if (!line.empty()) std::fprintf(stderr, "kaleidoscope: %s\n", line.c_str());
        }
    }
    return status;
}
