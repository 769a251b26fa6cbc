// The LV2 UI taken the way Audacity 3.2 takes it (LV2Validator::BuildFancy,
// LV2FeaturesList and LV2UIFeaturesList in its src/effects/lv2/): lilv
// chooses the first UI that suil can show in a GTK3 container, the UI's
// required features are checked against the features Audacity offers, and
// suil wraps the X11 UI in a GTK3 widget (its x11_in_gtk3 module) in a window
// of a GTK3 program on the (private) X display, driven by the UI's idle
// interface as Audacity's idle handler drives it.
//
// Debian's Audacity 3.2.4 sets SUIL_MODULE_DIR to an empty string (its build
// leaves PKGLIBDIR empty), so suil looks for /libsuil_x11_in_gtk3.so, finds
// no wrapper and Audacity falls back to its generic controls, for this UI as
// for every X11 UI; the last case shows that failure with the same call.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <lilv/lilv.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef KESTRUNE_BUILT_LV2_BUNDLE
#error "KESTRUNE_BUILT_LV2_BUNDLE must name the built bundle"
#endif

namespace
{

const std::string kPluginUri = KESTRUNE_LV2_URI;
const std::string kUiUri = kPluginUri + "#ui";
const std::string kBundle = std::string (KESTRUNE_BUILT_LV2_BUNDLE) + "/";
constexpr const char* kGtk3Ui = LV2_UI__Gtk3UI;
constexpr const char* kRequiredFeature = "http://lv2plug.in/ns/lv2core#requiredFeature";

// Every feature Audacity 3.2.4 puts in the list it checks a UI's
// lv2:requiredFeature against: LV2FeaturesList::InitializeFeatures,
// LV2InstanceFeaturesList (options) and LV2UIFeaturesList::InitializeFeatures.
const std::set<std::string>& audacityUiFeatures()
{
    static const std::set<std::string> features{
        LV2_UI__noUserResize,
        LV2_UI__fixedSize,
        LV2_UI__idleInterface,
        LV2_UI_PREFIX "makeResident",
        "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength",
        "http://lv2plug.in/ns/ext/buf-size#fixedBlockLength",
        "http://lv2plug.in/ns/ext/uri-map",
        "http://lv2plug.in/ns/ext/urid#map",
        "http://lv2plug.in/ns/ext/urid#unmap",
        "http://lv2plug.in/ns/ext/log#log",
        "http://kxstudio.sf.net/ns/lv2ext/external-ui#Widget",
        "http://lv2plug.in/ns/ext/options#options",
        LV2_UI__resize,
        "http://lv2plug.in/ns/ext/data-access",
        "http://kxstudio.sf.net/ns/lv2ext/external-ui#Host",
        "http://lv2plug.in/ns/extensions/ui#external",
        "http://lv2plug.in/ns/ext/instance-access",
        LV2_UI__parent,
    };
    return features;
}

struct WorldDeleter
{
    void operator() (LilvWorld* w) const { lilv_world_free (w); }
};
struct NodeDeleter
{
    void operator() (LilvNode* n) const { lilv_node_free (n); }
};
using World = std::unique_ptr<LilvWorld, WorldDeleter>;
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

// The bundle alone, loaded as Audacity's lilv world loads it.
class Lv2UiAudacityPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.reset (lilv_world_new());
        Node bundleUri (lilv_new_file_uri (world.get(), nullptr, kBundle.c_str()));
        lilv_world_load_bundle (world.get(), bundleUri.get());
        Node pluginUri (lilv_new_uri (world.get(), kPluginUri.c_str()));
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), pluginUri.get());
        ASSERT_NE (plugin, nullptr) << "no plug-in " << kPluginUri << " in " << kBundle;
    }

    void TearDown() override
    {
        if (uis != nullptr)
            lilv_uis_free (uis);
    }

    // Audacity's first pass: the first UI for which lilv_ui_is_supported
    // with suil_ui_supported and the GTK3 container says yes.
    const LilvUI* chooseUi (const LilvNode** uiType, unsigned* quality)
    {
        uis = lilv_plugin_get_uis (plugin);
        Node container (lilv_new_uri (world.get(), kGtk3Ui));
        LILV_FOREACH (uis, i, uis)
        {
            const LilvUI* ui = lilv_uis_get (uis, i);
            if ((*quality = lilv_ui_is_supported (ui, suil_ui_supported, container.get(), uiType)) != 0)
                return ui;
        }
        return nullptr;
    }

    World world;
    const LilvPlugin* plugin = nullptr;
    LilvUIs* uis = nullptr;
};

TEST_F (Lv2UiAudacityPath, AGtk3ContainerTakesTheX11UiEmbedded)
{
    const LilvNode* uiType = nullptr;
    unsigned quality = 0;
    const LilvUI* ui = chooseUi (&uiType, &quality);
    ASSERT_NE (ui, nullptr) << "no UI suil can show in a GTK3 container";
    EXPECT_EQ (lilv_node_as_uri (lilv_ui_get_uri (ui)), kUiUri);
    ASSERT_NE (uiType, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (uiType), LV2_UI__X11UI);
    EXPECT_EQ (quality, 2u) << "suil embeds an X11 UI in GTK3 through its wrapper module (quality 2)";
}

TEST_F (Lv2UiAudacityPath, RequiresOnlyFeaturesAudacityOffers)
{
    const LilvNode* uiType = nullptr;
    unsigned quality = 0;
    const LilvUI* ui = chooseUi (&uiType, &quality);
    ASSERT_NE (ui, nullptr);
    // Audacity loads the UI's own description before it checks it.
    lilv_world_load_resource (world.get(), lilv_ui_get_uri (ui));
    Node predicate (lilv_new_uri (world.get(), kRequiredFeature));
    LilvNodes* required = lilv_world_find_nodes (world.get(), lilv_ui_get_uri (ui), predicate.get(), nullptr);
    size_t count = 0;
    LILV_FOREACH (nodes, i, required)
    {
        const std::string uri = lilv_node_as_uri (lilv_nodes_get (required, i));
        ++count;
        EXPECT_EQ (audacityUiFeatures().count (uri), 1u) << "Audacity 3.2 does not offer " << uri;
        // Either of these makes Audacity centre the UI at a fixed size.
        EXPECT_NE (uri, LV2_UI__noUserResize);
        EXPECT_NE (uri, LV2_UI__fixedSize);
    }
    lilv_nodes_free (required);
    EXPECT_GT (count, 0u) << "the UI's description was not found";

    LilvNodes* pluginRequired = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, i, pluginRequired)
    {
        const std::string uri = lilv_node_as_uri (lilv_nodes_get (pluginRequired, i));
        EXPECT_EQ (audacityUiFeatures().count (uri), 1u) << "Audacity 3.2 does not offer " << uri;
    }
    lilv_nodes_free (pluginRequired);
}

// A GTK3 program's window with the UI in it through suil, as Audacity builds
// it: suil_host_new, suil_instance_new with the GTK3 container and Audacity's
// UI features, gtk_widget_show_all on the widget, the idle interface found
// through suil_instance_extension_data.
class SuilGtk3Window
{
public:
    SuilGtk3Window()
    {
        host = suil_host_new (portWrite, portIndex, nullptr, nullptr);
        window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size (GTK_WINDOW (window), 1000, 640);
        box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add (GTK_CONTAINER (window), box);
        gtk_widget_show_all (window);
        pump();

        // suil's wrapper answers the UI's resize requests itself; Audacity's
        // own handler only sees those of UIs it shows without a wrapper.
        resize = {this, [] (LV2UI_Feature_Handle, int, int) { return 0; }};
        // Audacity passes its wxWindow's GtkWidget as ui:parent and no plug-in
        // instance (the UI must not need one); suil puts its own X window in
        // place of the parent.
        features = {{LV2_UI__resize, &resize},
                    {"http://lv2plug.in/ns/ext/data-access", nullptr},
                    {"http://lv2plug.in/ns/ext/instance-access", nullptr},
                    {LV2_UI__parent, box},
                    {LV2_UI__idleInterface, nullptr}};
        for (auto& f : features)
            featurePointers.push_back (&f);
        featurePointers.push_back (nullptr);
    }

    ~SuilGtk3Window()
    {
        if (instance != nullptr)
            suil_instance_free (instance);
        gtk_widget_destroy (window);
        pump();
        suil_host_free (host);
    }

    bool open()
    {
        const std::string binary = kBundle + "kestrune_ui.so";
        instance = suil_instance_new (host, this, kGtk3Ui, kPluginUri.c_str(), kUiUri.c_str(), LV2_UI__X11UI,
                                      kBundle.c_str(), binary.c_str(), featurePointers.data());
        if (instance == nullptr)
            return false;
        auto* widget = static_cast<GtkWidget*> (suil_instance_get_widget (instance));
        if (widget == nullptr)
            return false;
        gtk_widget_show_all (widget);
        gtk_box_pack_start (GTK_BOX (box), widget, TRUE, TRUE, 0);
        idle =
            static_cast<const LV2UI_Idle_Interface*> (suil_instance_extension_data (instance, LV2_UI__idleInterface));
        return true;
    }

    // GTK's events and the UI's idle call, about 30 times a second as
    // Audacity's idle events come, until the editor shows or 30 s pass.
    bool idleUntilEditorShows()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (std::chrono::steady_clock::now() < deadline)
        {
            pump();
            if (idle != nullptr && idle->idle != nullptr)
                idle->idle (suil_instance_get_handle (instance));
            if (editorShown())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
        }
        return false;
    }

    const LV2UI_Idle_Interface* idle = nullptr;
    double background = 0.0, ink = 0.0;

private:
    static void pump()
    {
        while (gtk_events_pending())
            gtk_main_iteration_do (FALSE);
    }

    // The editor's light background over most of the window and its dark
    // ink (the strips' switches and rules), read from the X server.
    bool editorShown()
    {
        GdkWindow* gdkWindow = gtk_widget_get_window (window);
        Display* display = gdk_x11_display_get_xdisplay (gdk_window_get_display (gdkWindow));
        const Window xid = gdk_x11_window_get_xid (gdkWindow);
        XSync (display, False);
        XWindowAttributes attributes;
        XGetWindowAttributes (display, xid, &attributes);
        XImage* image =
            XGetImage (display, xid, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        size_t white = 0, dark = 0;
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto p = XGetPixel (image, x, y) & 0xffffffUL;
                white += p == 0xffffffUL;
                dark += p == 0x0b0b0bUL;
            }
        XDestroyImage (image);
        const double total = (double)attributes.width * (double)attributes.height;
        background = (double)white / total;
        ink = (double)dark / total;
        return background > 0.6 && ink > 0.01;
    }

    static void portWrite (SuilController, uint32_t, uint32_t, uint32_t, const void*) {}
    static uint32_t portIndex (SuilController, const char*) { return 0; }

    SuilHost* host = nullptr;
    SuilInstance* instance = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    LV2UI_Resize resize{};
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featurePointers;
};

TEST (Lv2UiAudacityPathInGtk3, SuilShowsTheEditorInAGtk3Window)
{
    ASSERT_TRUE (gtk_init_check (nullptr, nullptr)) << "no X display";
    SuilGtk3Window window;
    ASSERT_TRUE (window.open()) << "suil could not wrap the X11 UI in GTK3";
    ASSERT_NE (window.idle, nullptr) << "suil gave no idle interface";
    EXPECT_TRUE (window.idleUntilEditorShows())
        << "the window shows no editor (background share " << window.background << ", ink " << window.ink << ")";
}

// SUIL_MODULE_DIR as Debian's Audacity 3.2.4 sets it (LV2EffectsModule::
// Initialize: wxSetEnv("SUIL_MODULE_DIR", PKGLIBDIR), with PKGLIBDIR empty).
TEST (Lv2UiAudacityPathInGtk3, AnEmptySuilModuleFolderLeavesNoWrapper)
{
    ASSERT_TRUE (gtk_init_check (nullptr, nullptr)) << "no X display";
    const char* before = std::getenv ("SUIL_MODULE_DIR");
    const std::string saved = before != nullptr ? before : "";
    setenv ("SUIL_MODULE_DIR", "", 1);
    {
        SuilGtk3Window window;
        EXPECT_FALSE (window.open());
    }
    if (before != nullptr)
        setenv ("SUIL_MODULE_DIR", saved.c_str(), 1);
    else
        unsetenv ("SUIL_MODULE_DIR");
}

} // namespace
