// The LV2 UI binary loaded as a host loads it, with Xlib for the host's
// window: kestrune_ui.so is opened with dlopen, instantiated in a parent
// window on the (private) X display, driven by idle calls only, and read
// back from the window's pixels and the values it writes to the ports.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef KESTRUNE_LV2_UI_BINARY
#error "KESTRUNE_LV2_UI_BINARY must name the built UI binary"
#endif

namespace
{

constexpr uint32_t kFirstParameterPort = 9; // slot0_enabled
constexpr uint32_t kFirstGainReductionPort = 40;
constexpr int kSlots = 7;

int threadCount()
{
    int n = 0;
    if (DIR* dir = opendir ("/proc/self/task"))
    {
        while (const dirent* entry = readdir (dir))
            n += entry->d_name[0] != '.';
        closedir (dir);
    }
    return n;
}

struct PortWrite
{
    uint32_t index;
    float value;
};

class Lv2UiDirectHost : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        threadsAtStart = threadCount();
        library = dlopen (KESTRUNE_LV2_UI_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (library, nullptr) << dlerror();
        using DescriptorFunction = const LV2UI_Descriptor* (*)(uint32_t);
        auto entry = reinterpret_cast<DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
        ASSERT_NE (entry, nullptr);
        descriptor = entry (0);
        ASSERT_NE (descriptor, nullptr);
        EXPECT_EQ (entry (1), nullptr);
    }

    void SetUp() override
    {
        ASSERT_NE (descriptor, nullptr);
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr) << "no X display";
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 920, 560, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        resize = {this, [] (LV2UI_Feature_Handle h, int w, int ht)
                  {
                      static_cast<Lv2UiDirectHost*> (h)->requested = {w, ht};
                      return 0;
                  }};
        touch = {this, [] (LV2UI_Feature_Handle h, uint32_t index, bool grabbed) {
                     static_cast<Lv2UiDirectHost*> (h)->events.push_back ((grabbed ? "grab " : "release ") +
                                                                          std::to_string (index));
                 }};
        const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*> (parent)};
        const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
        const LV2_Feature touchFeature{LV2_UI__touch, &touch};
        const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
        const LV2_Feature* features[] = {&parentFeature, &resizeFeature, &touchFeature, &idleFeature, nullptr};
        ui = descriptor->instantiate (descriptor, "https://kestrune.example.com/lv2/kestrune", "", write, this, &widget,
                                      features);
        ASSERT_NE (ui, nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
        ASSERT_NE (idle, nullptr);
    }

    void TearDown() override
    {
        if (ui != nullptr)
            descriptor->cleanup (ui);
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    static void TearDownTestSuite()
    {
        if (library != nullptr)
            dlclose (library);
    }

    static void write (LV2UI_Controller controller, uint32_t index, uint32_t size, uint32_t format, const void* buffer)
    {
        auto* self = static_cast<Lv2UiDirectHost*> (controller);
        EXPECT_EQ (format, 0u);
        ASSERT_EQ (size, sizeof (float));
        self->writes.push_back ({index, *static_cast<const float*> (buffer)});
        self->events.push_back ("write " + std::to_string (index));
    }

    void sendPort (uint32_t index, float value) { descriptor->port_event (ui, index, sizeof value, 0, &value); }

    // Idle calls, as a host makes them about 30 times a second, until the
    // condition holds or 20 s have passed.
    bool idleUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds (20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            idle->idle (ui);
            if (condition())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
        }
        return false;
    }

    void idleCalls (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            idle->idle (ui);
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
        }
    }

    // The parent window's pixels as 0xRRGGBB.
    std::vector<unsigned long> pixels()
    {
        XSync (display, False);
        XWindowAttributes attributes;
        XGetWindowAttributes (display, parent, &attributes);
        std::vector<unsigned long> out;
        XImage* image = XGetImage (display, parent, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                                   AllPlanes, ZPixmap);
        if (image == nullptr)
            return out;
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                out.push_back (XGetPixel (image, x, y) & 0xffffffUL);
        XDestroyImage (image);
        return out;
    }

    static double share (const std::vector<unsigned long>& image, unsigned long colour)
    {
        size_t n = 0;
        for (auto p : image)
            n += p == colour;
        return image.empty() ? 0.0 : (double)n / (double)image.size();
    }

    bool editorPainted()
    {
        const auto image = pixels();
        return share (image, 0xffffff) > 0.6 && share (image, 0x0b0b0b) > 0.01;
    }

    static inline void* library = nullptr;
    static inline const LV2UI_Descriptor* descriptor = nullptr;
    Display* display = nullptr;
    Window parent = 0;
    LV2UI_Resize resize{};
    LV2UI_Touch touch{};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    std::vector<PortWrite> writes;
    // Writes and ui:touch calls in their order: "write 9", "grab 9", "release 9".
    std::vector<std::string> events;
    std::pair<int, int> requested{0, 0};
    // Before the UI binary was loaded: what the test itself runs.
    static inline int threadsAtStart = 0;
};

TEST_F (Lv2UiDirectHost, OpensInTheParentWindowAndAsksForTheEditorsSize)
{
    ASSERT_NE (widget, nullptr);
    Window root = 0, widgetParent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree (display, (Window) reinterpret_cast<uintptr_t> (widget), &root, &widgetParent, &children, &count);
    if (children != nullptr)
        XFree (children);
    EXPECT_EQ (widgetParent, parent);
    EXPECT_EQ (requested, std::make_pair (920, 560));
    EXPECT_TRUE (idleUntil ([this] { return editorPainted(); })) << "the editor never painted";
    // Nothing is written to the ports unless the user changes something.
    EXPECT_TRUE (writes.empty());
}

TEST_F (Lv2UiDirectHost, MetersRepaintFromTheMeterPorts)
{
    ASSERT_TRUE (idleUntil ([this] { return editorPainted(); }));
    // Settled: two looks a while apart agree.
    std::vector<unsigned long> before;
    ASSERT_TRUE (idleUntil (
        [&]
        {
            auto now = pixels();
            const bool same = now == before;
            before = std::move (now);
            return same;
        }));
    for (int slot = 0; slot < kSlots; ++slot)
        sendPort (kFirstGainReductionPort + (uint32_t)slot, 12.0f);
    EXPECT_TRUE (idleUntil (
        [&]
        {
            // The meters keep their value while the port does.
            for (int slot = 0; slot < kSlots; ++slot)
                sendPort (kFirstGainReductionPort + (uint32_t)slot, 12.0f);
            const auto now = pixels();
            size_t changed = 0;
            for (size_t i = 0; i < now.size() && i < before.size(); ++i)
                changed += now[i] != before[i];
            return changed > 500;
        }))
        << "12 dB of gain reduction on every slot's meter port changed nothing on screen";
}

TEST_F (Lv2UiDirectHost, ParameterChangesGoOutFramedByTouchAndHostValuesComeBackWithoutEcho)
{
    ASSERT_TRUE (idleUntil ([this] { return editorPainted(); }));
    // A host value is shown, not written back.
    sendPort (kFirstParameterPort, 0.0f);
    sendPort (kFirstParameterPort, 1.0f);
    idleCalls (30);
    EXPECT_TRUE (writes.empty());

    // A click on slot 1's On switch (the editor at its own size: the switch
    // at x 84-130, y 100-117) switches the slot off through its port.
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates (display, parent, DefaultRootWindow (display), 107, 108, &x, &y, &child);
    // On a loaded machine the editor can show before its window takes
    // input, and the click is lost; it is repeated only while nothing at all
    // has been written, so a click that did arrive is never doubled.
    for (int attempt = 0; attempt < 5 && writes.empty() && events.empty(); ++attempt)
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XFlush (display);
        idleUntil ([this] { return !writes.empty() || !events.empty(); }, std::chrono::seconds (3));
    }
    EXPECT_TRUE (idleUntil (
        [this]
        {
            for (const auto& w : writes)
                if (w.index == kFirstParameterPort && w.value == 0.0f)
                    return true;
            return false;
        }))
        << "the click wrote no slot0_enabled = 0";
    // The change is framed by the host's touch calls, so that a host that
    // writes automation writes it.
    const std::vector<std::string> expected{"grab 9", "write 9", "release 9"};
    EXPECT_EQ (events, expected);
}

// Runs last in its suite: JUCE's message manager has been set up and shut
// down by every test before it, as hosts open and close a UI.
TEST_F (Lv2UiDirectHost, LeavesNoThreadRunningAfterCleanup)
{
    ASSERT_TRUE (idleUntil ([this] { return editorPainted(); }));
    descriptor->cleanup (ui);
    ui = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (threadCount() > threadsAtStart && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (threadCount(), threadsAtStart);
}

} // namespace
