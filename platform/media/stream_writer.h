// --record to a network address: the frames (and the sound) as a live
// stream through ffmpeg. udp://, rtp:// (MPEG-TS in RTP), srt:// and
// icecast:// carry MPEG-TS, rtmp:// FLV; nothing is written to disk.
//
// The address goes to ffmpeg as one argument, never through a shell, and
// only those schemes are taken as addresses (anything else is a file name).
// Starting waits until ffmpeg has opened the address (connected, for the
// schemes that connect), so an address it cannot open is refused before any
// frame is drawn. A headless stream is read by ffmpeg at the input's own
// speed (-re), so a listener gets it in real time; live, frames come in
// real time anyway.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/media/frame_layout.h"
#include "platform/media/frame_writer.h"
#include "platform/media/y4m_stream.h"

// Whether `path` is one of the addresses streamed (the scheme in any case).
bool isStreamAddress(const std::string& path);

// The address as messages show it: a password before the host, RTMP's
// stream key and the values of SRT's passphrase and the like as "***".
std::string shownAddress(const std::string& address);

class StreamWriter : public FrameWriter {
public:
    // The sound: `soundFile` (unless empty), or what appendSound hands over
    // at `liveSoundRateHz` (not 0). `paced`: ffmpeg reads at the input's
    // speed. False with the whole message when ffmpeg cannot open the address.
    bool start(const std::string& address, const std::string& soundFile, uint32_t liveSoundRateHz, bool paced,
               const FrameLayout& layout, std::string& error);

    void holdScreen() override;
    bool writeHeldFrame(std::string& error) override;
    bool appendSound(const int16_t* samples, size_t count, std::string& error) override;
    bool finish(std::string& error) override;
    void discard() override;

private:
    bool awaitOpen(std::string& reason);
    int stopEncoder(bool kill);
    std::string failure(int code);

    std::string address_;
    int pipe_ = -1;  // ffmpeg's standard input: the frames
    int sound_ = -1; // its descriptor 3: the live sound, 16-bit mono
    int log_ = -1;   // its standard error
    std::string log_text_;
    pid_t encoder_ = -1;
    int childSlot_ = -1;
    Y4mStream stream_;
};
