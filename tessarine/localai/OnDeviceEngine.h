#pragma once

// The on-device recogniser behind two seams. The speech library, and LibTorch under it, live in
// the module libtessarine_ondevice.so (localai/ondevice), opened with the first load of a model;
// the library's hub client alone lives in libtessarine_modelhub.so (localai/modelhub), opened
// with the first download. A set-up that downloads, or fails to, maps no LibTorch; the launch
// loads neither module. Nothing in this header includes the speech library.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tessarine {

class LiveTranscriptionSession;

namespace OnDevice {

// A loaded model set. Copies of the pointer share the one set; its contents are the module's.
class ModelSet {
public:
    virtual ~ModelSet() = default;
};
using ModelSetPtr = std::shared_ptr<const ModelSet>;

// One recognised word: its text and its span in seconds from the start of the audio. Times come
// from the recogniser as they are (not checked for order or finiteness).
struct Word {
    QString text;
    double start = 0;
    double end = 0;
};

// A file's recognition: the whole text and its words (none when the recogniser gave no timings).
struct Recognition {
    QString text;
    std::vector<Word> words;
};

// A stretch of a file, in seconds from its start; `end` past the file's end means to its end.
struct Stretch {
    double start = 0;
    double end = 0;
};

// The recognition of some stretches of a file: their words on the file's timeline, and how
// many seconds of audio the recogniser was given for them.
struct StretchRecognition {
    std::vector<Word> words;
    double recognisedSeconds = 0;
};

// The completed fraction of a download or load, from the library's threads.
using Progress = std::function<void(double fraction)>;

// A download's report: its fraction of the whole and what it does now, for the user to read.
struct DownloadReport {
    enum class Phase { Fetching, Making, Loading };
    double fraction = 0;
    Phase phase = Phase::Fetching;
    // The transfer's bytes so far and in all, as the hub lists the files; -1 while unknown (a
    // set the hub serves ready-made is counted in files, not bytes).
    std::int64_t fetchedBytes = -1;
    std::int64_t totalBytes = -1;
    bool operator==(const DownloadReport&) const = default;
};
using DownloadProgress = std::function<void(const DownloadReport&)>;

// The batch recogniser made from one model set. Blocking; callable from any thread.
class Recogniser {
public:
    virtual ~Recogniser() = default;
    // Decodes the file from scratch (a fresh decoder state per call). Throws std::exception with
    // a readable message: an unreadable file, a model error, a decoder state that cannot be
    // made, or a stop request (which ends the work at its next model window).
    virtual Recognition transcribeFile(const QString& path, std::stop_token stop) = 0;
    // Decodes each stretch of the file on its own, from scratch; a stretch that holds less
    // than a tenth of a second of the file is left out (no word fits in it). Throws as
    // transcribeFile.
    virtual StretchRecognition transcribeStretches(const QString& path,
                                                   const std::vector<Stretch>& stretches,
                                                   std::stop_token stop) = 0;
};

enum class LiveKind { SlidingWindow, Utterance };
enum class AudioSide { Microphone, System };

// What a live session's worker calls to borrow the shared model set: blocks that worker until
// the set is loaded (loading it first), or throws; a stop request ends the wait with a throw.
using ModelSetSource = std::function<ModelSetPtr(std::stop_token)>;

// The model hub's transfers. Blocking; callable from any thread.
class Downloads {
public:
    virtual ~Downloads() = default;
    // Fills `folder` (a version folder such as ".../LocalModels/parakeet-tdt-0.6b-v3") from the
    // model hub, resuming what an earlier transfer left, and checks that every model arrived
    // whole; fetches nothing when the set is there. A hub that serves no such set (the public
    // one) gives the publisher's checkpoint instead, which is converted on this computer (the
    // transfer reports up to 0.7 with its bytes, the conversion the rest) and then removed from
    // the checkpoint cache: the set is what stays. Loads nothing. Throws std::exception with one
    // short sentence for the user. A stop request ends the transfer or the converter at once
    // (and throws), keeping what arrived.
    virtual void downloadRecogniser(const std::filesystem::path& folder,
                                    const DownloadProgress& progress, std::stop_token stop) = 0;
    // What a later downloadRecogniser into `folder` goes on from: the files there (whole or
    // partial), and the checkpoint's files (whole or partial) the library fetched into its cache.
    virtual std::int64_t keptRecogniserBytes(const std::filesystem::path& folder) const = 0;
    // Removes the recogniser's checkpoint files that the library fetched into its cache, their
    // partials and notes; nothing else there.
    virtual void removeRecogniserCheckpoint() = 0;
    // Whether downloadRecogniser will make the set by conversion: the hub it asks is the public
    // one, which serves no set in this build's format.
    virtual bool convertsRecogniser() const = 0;
    // The voice-activity model into the library's models folder when it is not there (made from
    // its authors' package when the hub serves none). Throws
    // std::exception with a readable message.
    virtual void downloadVoiceActivity() = 0;

    // Private Mode's language model, made on this computer from the publisher's checkpoint
    // `repository` at `precision` into `folder` (a set: its GGUF file and manifest), resuming what
    // an earlier transfer left. Throws std::exception with one short sentence for the user; a stop
    // request ends the transfer or the converter at once (and throws), keeping what arrived.
    virtual void makeLanguageModel(const std::string& repository, const std::string& precision,
                                   const std::filesystem::path& folder,
                                   const std::function<void(double)>& progress,
                                   std::stop_token stop) = 0;
    // The bytes makeLanguageModel fetches, as the hub lists the checkpoint's files. Throws
    // std::exception with one sentence when the hub does not answer.
    virtual std::int64_t languageModelDownloadBytes(const std::string& repository,
                                                    std::stop_token stop) = 0;
    // Removes the checkpoint's files that the library fetched into its cache; nothing else.
    virtual void removeLanguageModelCheckpoint(const std::string& repository) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    // Loads the set from `folder`; a model that does not load has its folder fetched again once.
    // Blocking; throws std::exception with a readable message.
    virtual ModelSetPtr load(const std::filesystem::path& folder, const Progress& progress) = 0;
    virtual std::shared_ptr<Recogniser> makeRecogniser(const ModelSetPtr& models) = 0;
    // A live session of one side, its worker started; it borrows the set through `models`.
    virtual std::shared_ptr<LiveTranscriptionSession> makeLiveSession(LiveKind kind, AudioSide side,
                                                                      ModelSetSource models) = 0;
    // Loads the voice-activity model once (the library downloads it into its models folder when
    // absent), then drops it. Blocking; throws on failure.
    virtual void prepareVoiceActivity() = 0;
};

// Each module's one object, opened on the first call (any thread) and kept; null when the module
// cannot be opened, with the reason in `error`.
Downloads* downloads(QString* error = nullptr);
Engine* engine(QString* error = nullptr);

}  // namespace OnDevice

}  // namespace tessarine

// The modules' entries: each one object, made once and never freed.
extern "C" tessarine::OnDevice::Downloads* tessarineModelHubDownloads();
extern "C" tessarine::OnDevice::Engine* tessarineOnDeviceEngine();
