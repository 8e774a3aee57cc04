#pragma once
// Where the mixed sound goes, and the clock it runs on. Process-wide: one mixer, one output.
//
//   auto      the default audio device; without one, the same as none (one line on stderr)
//   none      no output; the mixer runs on the demo clock, so positions, note sync and the
//             spectrum behave as they would with sound
//   FILE.wav  like none, and the mixed output is written to FILE.wav (16-bit stereo 44.1 kHz);
//             with a fixed frame rate it holds exactly frames / fps seconds
//
// The run loop calls advanceAudioClock once per frame as it publishes the frame's time, before
// the frame's callbacks. Without a device, that call mixes the sound of the frame; what the
// callbacks then start is heard from the next frame on.

#include "audio/audio_engine.h"

#include <cstdint>
#include <string>

void configureAudio(const std::string& mode, double fixedFps);
void advanceAudioClock(double demoSeconds);
void shutdownAudio();
// "FILE.wav: reason" once the sound file could not be opened or written (the writing stops
// there), empty otherwise. Still answers after shutdownAudio.
std::string audioWriteError();

// Position in seconds of the music heard now; negative when no music plays.
double musicPositionSeconds();
// Seconds the run loop should add to its demo clock to stay with the music (0 while the two
// agree within a frame, and always 0 with a fixed frame rate). Reading it resets it.
double takeDemoClockCorrection();
// Largest drift between demo clock and music seen so far, in seconds.
double maxMusicDrift();

// For the music functions: the process-wide mixer and the output frame heard now.
AudioEngine& audioEngine();
int64_t audioHeardFrame();
// The audio clock in milliseconds (the output frame heard now, as time).
uint32_t audioMillis();
uint32_t framesToMillis(int64_t frame);
