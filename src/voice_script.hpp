#pragma once
// The voice index as one line of Panorama JavaScript defining PlovaDemoVoiceData.

#include <cstdint>
#include <string>

#include "voice_index.hpp"

namespace plova {

// How long the HUD keeps a speaker lit after a pulse; fixed, not taken from the demo.
inline constexpr std::uint32_t kHoldTicks = 30;

// The whole script text: ASCII, no line end after the last character.
std::string render_voice_script(const VoiceIndex& index);

}  // namespace plova
