// Placeholder until the decoder lands.
#include "inflate/Inflate.h"
InflateSettingsRecord InflateSettings;
HeldInputRecord InflateHeldInput;
std::int16_t Inflate() { return InflateBadBlock; }
void ResetInflater() { InflateSettings = InflateSettingsRecord{}; InflateHeldInput = HeldInputRecord{}; }
