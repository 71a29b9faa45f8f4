// A moment clip as a whole process, to time beside sox doing the same conversion, each run timed
// from outside as a process:
//
//   voice_clip_run SOURCE OUT    12.5 s to 42.5 s of SOURCE as a 16 kHz mono 16-bit WAV in OUT
//       peer: sox SOURCE -r 16000 -c 1 -b 16 OUT trim 12.5 30
//
// SOURCE: voice_service_run's fixture moment.wav (ten minutes at 48 kHz, stereo 32-bit float, as
// the recorder writes a microphone track). A program of its own, so that the process loads what
// the clipper uses and no more, as a small tool would.

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#include "voice/AudioClipper.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: voice_clip_run SOURCE OUT\n");
        return 2;
    }
    try {
        const QByteArray wav =
            tessarine::AudioClipper::clip(QString::fromLocal8Bit(argv[1]), 12.5, 42.5);
        QFile out(QString::fromLocal8Bit(argv[2]));
        return out.open(QIODevice::WriteOnly) && out.write(wav) == wav.size() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voice_clip_run: %s\n", e.what());
        return 1;
    }
}
