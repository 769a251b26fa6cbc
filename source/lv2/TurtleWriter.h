#pragma once

#include "lv2/Lv2Ports.h"

#include <string>

namespace kestrune
{

// Writes the bundle's Turtle files from the port table: manifest.ttl (what a
// host reads when it scans) and the plug-in's description with every port.
// With a UI binary, the editor is described as the plug-in's X11 UI, at the
// plug-in's URI with "#ui" appended.
class TurtleWriter
{
public:
    TurtleWriter (const Lv2Ports& ports, std::string uri, std::string binary, std::string version,
                  std::string uiBinary = {});

    std::string uiUri() const { return uri + "#ui"; }

    std::string manifest (const std::string& descriptionFile) const;
    std::string description() const;

    // A number as a Turtle decimal literal ("20.0", "-18.0", "0.25"), which
    // LV2 schemas and hosts read as a float; an integer literal would make
    // the bound an integer.
    static std::string decimal (float value);

private:
    const Lv2Ports& ports;
    std::string uri, binary, version, uiBinary;
};

} // namespace kestrune
