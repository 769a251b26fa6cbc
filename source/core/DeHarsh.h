#pragma once

namespace kestrune
{

// Placeholder until the harshness stage lands.
class DeHarsh
{
public:
    void prepare (double) {}
    void reset() {}
};

} // namespace kestrune
