/*
 * Builds the bundle's two Turtle texts as strings from the port table and the names given to the
 * constructor. The manifest names the plug-in, its binary and the file to read next; the
 * description holds the metadata and one block per port, with control ports passing through
 * writeControl and their numbers through decimal. Port indices are partly constants and partly
 * counted while writing, so the order of the blocks has to follow the layout in Lv2Ports. Both
 * texts leave out the UI parts when no UI binary is given.
 */
#include "lv2/TurtleWriter.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace kestrune
{

namespace
{

// Puts a backslash before each quote or backslash, so that neither can end the literal early or
// start an escape: 3" knee is written as "3\" knee".
std::string quoted (const juce::String& text)
{
    std::string out = "\"";
    for (const char c : text.toStdString())
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes the inside of one port block; the caller writes the brackets around it. extraProperties
// and designation are Turtle text inserted unquoted, and null leaves them out.
void writeControl (std::ostream& out, const Lv2Ports::Control& c, int index, bool input, const char* extraProperties,
                   const char* designation)
{
    out << "\t\ta lv2:" << (input ? "InputPort" : "OutputPort") << " , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol " << quoted (c.symbol) << " ;\n"
        << "\t\tlv2:name " << quoted (c.name) << " ;\n";
    if (designation != nullptr)
        out << "\t\tlv2:designation " << designation << " ;\n";
    // Only inputs get a default, since the value of an output comes from the plug-in.
    if (input)
        out << "\t\tlv2:default " << TurtleWriter::decimal (c.defaultValue) << " ;\n";
    out << "\t\tlv2:minimum " << TurtleWriter::decimal (c.minimum) << " ;\n"
        << "\t\tlv2:maximum " << TurtleWriter::decimal (c.maximum) << " ;\n";

    std::string properties;
    // Joins the properties into one Turtle object list, with the separator before every entry but
    // the first. A toggled control with "pprop:notOnGUI" as its extra gives "lv2:toggled ,
    // pprop:notOnGUI".
    const auto add = [&properties] (const char* p)
    {
        properties += properties.empty() ? "" : " , ";
        properties += p;
    };
    if (c.toggled)
        add ("lv2:toggled");
    if (c.integer)
        add ("lv2:integer");
    if (c.logarithmic)
        add ("pprop:logarithmic");
    if (extraProperties != nullptr)
        add (extraProperties);
    if (!properties.empty())
        out << "\t\tlv2:portProperty " << properties << " ;\n";
    if (const char* unit = Lv2Ports::unitName (c.unit))
        out << "\t\tunits:unit units:" << unit << " ;\n";
}

} // namespace

// The port table is kept by reference, so it must outlive the writer; the strings are the writer's
// own.
TurtleWriter::TurtleWriter (const Lv2Ports& p, std::string u, std::string b, std::string v, std::string ui) :
    ports (p), uri (std::move (u)), binary (std::move (b)), version (std::move (v)), uiBinary (std::move (ui))
{
}

std::string TurtleWriter::decimal (float value)
{
    // Nine significant digits give back the same float; a decimal point is
    // added where the shortest form has none.
    char text[32];
    std::snprintf (text, sizeof text, "%.9g", (double)value);
    std::string s (text);
    // Looks for the fewest digits that still read back as the same float, so 0.1f becomes "0.1"
    // and not "0.100000001". If no shorter form matches, the nine-digit text stays.
    if (std::stof (s) == value)
        for (int digits = 1; digits < 9; ++digits)
        {
            std::snprintf (text, sizeof text, "%.*g", digits, (double)value);
            if (std::stof (text) == value)
            {
                s = text;
                break;
            }
        }
    // For -18, one digit gives -20 and fails, two give "-18", and ".0" is added here. Text with a
    // point or an exponent is left as it is.
    if (s.find_first_of (".e") == std::string::npos)
        s += ".0";
    return s;
}

std::string TurtleWriter::manifest (const std::string& descriptionFile) const
{
    std::ostringstream out;
    out << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n\n"
        << "<" << uri << ">\n"
        << "\ta lv2:Plugin ;\n"
        << "\tlv2:binary <" << binary << "> ;\n"
        << "\trdfs:seeAlso <" << descriptionFile << "> .\n";
    // The UI is a subject of its own with its own binary, and its address has to equal the one in
    // the UI's descriptor, which also ends in "#ui".
    if (!uiBinary.empty())
        out << "\n<" << uiUri() << ">\n"
            << "\ta ui:X11UI ;\n"
            << "\tui:binary <" << uiBinary << "> ;\n"
            << "\trdfs:seeAlso <" << descriptionFile << "> .\n";
    return out.str();
}

// Writes one long statement about the plug-in, in which each part ends in a semicolon and only the
// closing bracket of the last port ends in a full stop. The optional UI statement follows it.
std::string TurtleWriter::description() const
{
    std::ostringstream out;
    out << "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
        << "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
        << "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
        << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
        << "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
        << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
        << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
        << "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

    // The version given to the constructor appears only as the release's revision; the LV2 minor
    // and micro versions are fixed at 0.
    out << "<" << uri << ">\n"
        << "\ta lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n"
        << "\tdoap:name \"kestrune\" ;\n"
        << "\trdfs:comment \"Parallel multi-compressor: seven compressor models side by side, level-matched "
           "and blended.\" ;\n"
        // JUCE, which the plug-in is built on, is used under the GPL version 3.
        << "\tdoap:license <http://usefulinc.com/doap/licenses/gpl> ;\n"
        << "\tdoap:maintainer [\n"
        << "\t\tfoaf:name \"kestrune developers\" ;\n"
        << "\t\tfoaf:homepage <https://kestrune.example.com>\n"
        << "\t] ;\n"
        << "\tdoap:release [\n"
        << "\t\tdoap:revision \"" << version << "\"\n"
        << "\t] ;\n"
        << "\tlv2:minorVersion 0 ;\n"
        << "\tlv2:microVersion 0 ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n"
        << "\topts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;\n";
    if (!uiBinary.empty())
        out << "\tui:ui <" << uiUri() << "> ;\n";

    // Symbol and name alternate, so port i reads entries 2i and 2i + 1: port 2 takes entries 4 and
    // 5, "audio_out_1" and "Audio Out 1".
    const char* audio[] = {"audio_in_1",  "Audio In 1",  "audio_in_2",  "Audio In 2",
                           "audio_out_1", "Audio Out 1", "audio_out_2", "Audio Out 2"};
    out << "\tlv2:port [\n";
    for (int i = 0; i < 4; ++i)
    {
        // Closes the previous port's block and opens the next; the first was opened together with
        // lv2:port.
        if (i > 0)
            out << "\t] , [\n";
        out << "\t\ta lv2:" << (i < 2 ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
            << "\t\tlv2:index " << i << " ;\n"
            << "\t\tlv2:symbol \"" << audio[2 * i] << "\" ;\n"
            << "\t\tlv2:name \"" << audio[2 * i + 1] << "\" ;\n";
    }

    // The meters are numbered by counting up from 4, so two of them fill 4 and 5 and end just
    // before the latency port at 6.
    int index = Lv2Ports::kFirstDeharshMeter;
    for (const auto& c : ports.deharshMeters())
    {
        out << "\t] , [\n";
        writeControl (out, c, index++, false, nullptr, nullptr);
    }
    out << "\t] , [\n";
    writeControl (out, ports.latencyControl(), Lv2Ports::kLatency, false, "lv2:reportsLatency , pprop:notOnGUI",
                  "lv2:latency");
    out << "\t] , [\n";
    writeControl (out, ports.freeWheelingControl(), Lv2Ports::kFreeWheeling, true,
                  "lv2:connectionOptional , pprop:notOnGUI", "lv2:freeWheeling");
    // The host's own bypass switch: hosts show it as theirs, generic
    // dialogs are asked not to show it again.
    out << "\t] , [\n";
    writeControl (out, ports.enabledControl(), Lv2Ports::kEnabled, true, "pprop:notOnGUI", "lv2:enabled");

    // The count runs on from the parameters into the gain-reduction meters without a reset. With
    // 10 parameters they take 9 to 18 and the first meter gets 19, which is what
    // firstGainReductionPort() returns and where the UI expects it.
    index = Lv2Ports::kFirstParameter;
    for (const auto& c : ports.parameterControls())
    {
        out << "\t] , [\n";
        writeControl (out, c, index++, true, nullptr, nullptr);
    }
    for (const auto& c : ports.gainReductionMeters())
    {
        out << "\t] , [\n";
        writeControl (out, c, index++, false, nullptr, nullptr);
    }
    out << "\t] .\n";

    // The editor, embedded in the host's window (ui:parent) and run from the
    // host's idle calls. The meters it shows are output ports, which a host
    // sends to the UI only when asked.
    if (!uiBinary.empty())
    {
        // These features and interfaces mirror the UI's entry point: instantiate fails without a
        // parent window, resize and touch may be absent, and extensionData answers for the idle
        // and resize interfaces.
        out << "\n<" << uiUri() << ">\n"
            << "\ta ui:X11UI ;\n"
            << "\tlv2:requiredFeature ui:idleInterface , ui:parent ;\n"
            << "\tlv2:optionalFeature ui:resize , ui:touch ;\n"
            << "\tlv2:extensionData ui:idleInterface , ui:resize ;\n"
            << "\tui:portNotification [\n";
        std::vector<const Lv2Ports::Control*> meters;
        for (const auto& c : ports.deharshMeters())
            meters.push_back (&c);
        for (const auto& c : ports.gainReductionMeters())
            meters.push_back (&c);
        // Each meter is requested by its symbol, the same string that its port block carries, and
        // as a plain float, the only format that the UI's portEvent accepts.
        for (size_t i = 0; i < meters.size(); ++i)
            out << (i == 0 ? "" : "\t] , [\n") << "\t\tui:plugin <" << uri << "> ;\n"
                << "\t\tlv2:symbol " << quoted (meters[i]->symbol) << " ;\n"
                << "\t\tui:protocol ui:floatProtocol\n";
        out << "\t] .\n";
    }
    return out.str();
}

} // namespace kestrune
