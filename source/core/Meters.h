#pragma once

namespace kestrune
{

// What the editor reads from the audio side while it runs, and the slots'
// solo switches it sets. Solo is a listening aid, not a parameter: hosts
// neither automate nor save it. ProcessorMeters reads a KestruneProcessor;
// the editor sees only this and the parameters.
class Meters
{
public:
    virtual ~Meters() = default;

    // The gain reduction of the slot's model in its last block, in dB (0 or more).
    virtual float gainReductionDb (int slot) const noexcept = 0;
    // The largest reduction of the DeHarsh band (0 low, 1 high) since the
    // last call, in dB; the call starts the next span, so a peak shorter than
    // the editor's tick is still shown once.
    virtual float takeDeharshReductionDb (int band) noexcept = 0;

    virtual bool isSoloed (int slot) const noexcept = 0;
    virtual bool anySoloed() const noexcept = 0;
    virtual void setSoloed (int slot, bool soloed) noexcept = 0;
};

} // namespace kestrune
