/*
 * Exposes the music player to scripts: each wrapper forwards to musicPlayer(), and
 * registerAudioScriptInterface registers them under script declarations.
 */
#include "audio/audio_script.h"

#include "audio/music_player.h"

#include "script/types/registrar.h"

#include <string>

namespace {

void scriptStartMusic(const std::string& name) {
    musicPlayer().startMusic(name);
}
void scriptStopMusic() {
    musicPlayer().stopMusic();
}
void scriptSeekMusic(float seconds) {
    musicPlayer().seekMusic(seconds);
}
void scriptMusicSyncChannel(int instrument) {
    musicPlayer().musicSyncChannel(instrument);
}
int scriptMusicChannelGetinfo(const int& instrument, float& seconds, float& note, float& volume) {
    // The engine hands &out arguments over as fresh temporaries and copies them back whatever
    // happens; without this a 0 answer would leave the script's variables undefined.
    seconds = 0.0f;
    note = 0.0f;
    volume = 0.0f;
    return musicPlayer().musicChannelGetinfo(instrument, seconds, note, volume);
}
// band and bands are passed through unchanged; their meaning is up to musicGetSpectrumInfo.
float scriptMusicGetSpectrumInfo(const int& band, const int& bands) {
    return musicPlayer().musicGetSpectrumInfo(band, bands);
}
void scriptPlaySound(const std::string& name) {
    musicPlayer().playSound(name);
}

} // namespace

void registerAudioScriptInterface(tavik::script::types::Registrar& reg) {
    struct Entry {
        const char* declaration;
        asSFuncPtr function;
    };
    // Each declaration must match its wrapper's signature; &in parameters arrive as const
    // references and &out ones as plain references.
    const Entry entries[] = {
        {"void startMusic(string &in)", asFUNCTION(scriptStartMusic)},
        {"void stopMusic()", asFUNCTION(scriptStopMusic)},
        {"void seekMusic(float)", asFUNCTION(scriptSeekMusic)},
        {"void musicSyncChannel(int)", asFUNCTION(scriptMusicSyncChannel)},
        {"int musicChannelGetinfo(int &in,float &out,float &out,float &out)",
         asFUNCTION(scriptMusicChannelGetinfo)},
        {"float musicGetSpectrumInfo(int &in,int &in)", asFUNCTION(scriptMusicGetSpectrumInfo)},
        {"void playSound(string &in)", asFUNCTION(scriptPlaySound)},
    };
    // Registered in table order.
    for (const Entry& e : entries)
        reg.function(e.declaration, e.function);
}
