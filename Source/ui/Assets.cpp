/*
 * Looks up embedded resources by name and turns them into images, panel art and fonts, keeping
 * what it decodes for later calls. art() walks from the chosen art scale down to 1x, deriving
 * names such as panel_2x_png from panel_png, and keeps every decoded picture in a static map for
 * the run. drawArt() multiplies a panel-pixel source rectangle by the art's scale. The font
 * functions try their face lists in order once and keep the result in a function-local static.
 */
#include "ui/Assets.h"

#include "BinaryData.h"

#include <map>
#include <string>

namespace Assets
{
// clang-format off
const StripArt STRIP_ART[10] = {
    { "fm1_scope_png",  "fm1_mute_png",  "fm1_solo_png"  },
    { "fm2_scope_png",  "fm2_mute_png",  "fm2_solo_png"  },
    { "fm3_scope_png",  "fm3_mute_png",  "fm3_solo_png"  },
    { "fm4_scope_png",  "fm4_mute_png",  "fm4_solo_png"  },
    { "fm5_scope_png",  "fm5_mute_png",  "fm5_solo_png"  },
    { "fm6_scope_png",  "fm6_mute_png",  "fm6_solo_png"  },
    { "psg1_scope_png", "psg1_mute_png", "psg1_solo_png" },
    { "psg2_scope_png", "psg2_mute_png", "psg2_solo_png" },
    { "psg3_scope_png", "psg3_mute_png", "psg3_solo_png" },
    { "psg4_scope_png", "psg4_mute_png", "psg4_solo_png" },
};
// clang-format on

// The faces, most wanted first: the first one embedded is used.
static const char* const LCD_FACES[] = {"silkscreen_regular_ttf", "lcd_face_ttf"};
static const char* const TITLE_FACES[] = {"vt323_regular_ttf", "title_face_ttf"};

// Goes through juce::ImageCache, so repeated calls for the same embedded bytes reuse one decoded
// image; an unknown name yields a null image.
juce::Image image(const char* resourceName)
{
    int size = 0;
    if (const char* data = BinaryData::getNamedResource(resourceName, size))
        return juce::ImageCache::getFromMemory(data, size);
    return {};
}

// Shared by setArtScale() and art(), with no locking; it starts at the 1x set.
static int chosenArtScale = 1;

void setArtScale(int scale) noexcept
{
    // Clamped so art() never asks for a set beyond the densest: 0 becomes 1 and 5 becomes 3.
    chosenArtScale = juce::jlimit(1, maxArtScale, scale);
}

int getArtScale() noexcept
{
    return chosenArtScale;
}

Art art(const char* resourceName)
{
    // Decoded pictures stay for the whole run: the panel repaints from them many times a second,
    // and a zoom may switch sets back and forth.
    static std::map<std::string, juce::Image> decoded;
    const std::string base(resourceName);
    const auto dot = base.rfind("_png");
    for (int scale = chosenArtScale; scale >= 1; --scale)
    {
        std::string name = base;
        // Example: panel_png at scale 2 becomes "panel" + "_2x" + "_png" = panel_2x_png, while
        // scale 1 keeps the plain name.
        if (scale > 1 && dot != std::string::npos)
            name = base.substr(0, dot) + "_" + std::to_string(scale) + "x" + base.substr(dot);
        if (auto found = decoded.find(name); found != decoded.end())
            return {found->second, scale};
        int size = 0;
        if (const char* data = BinaryData::getNamedResource(name.c_str(), size))
        {
            // A resource that fails to decode is still stored and returned, as an invalid image,
            // with this scale.
            auto image = juce::ImageFileFormat::loadFrom(data, (size_t)size);
            decoded[name] = image;
            return {image, scale};
        }
    }
    // No set has the picture, so the result is an invalid image at scale 1, which drawArt() skips.
    return {};
}

void drawArt(juce::Graphics& g, const Art& art, juce::Rectangle<int> source, juce::Rectangle<int> dest)
{
    if (!art.image.isValid())
        return;
    // The source is in panel pixels and the art holds scale image pixels per panel pixel: source
    // (10,0,20,5) at scale 2 reads (20,0,40,10) of the image.
    const int s = art.scale;
    g.drawImage(art.image, dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(), source.getX() * s,
                source.getY() * s, source.getWidth() * s, source.getHeight() * s);
}

static juce::Typeface::Ptr embeddedTypeface(const char* const* names, size_t count)
{
    // The first embedded name wins, in the order of LCD_FACES or TITLE_FACES.
    for (size_t i = 0; i < count; ++i)
    {
        int size = 0;
        if (const char* data = BinaryData::getNamedResource(names[i], size))
            return juce::Typeface::createSystemTypefaceFor(data, (size_t)size);
    }
    return nullptr;
}

juce::Font lcdFont()
{
    // The face is looked up on the first call only; without one, the default font is still set to
    // height 13.
    static const juce::Typeface::Ptr face = embeddedTypeface(LCD_FACES, std::size(LCD_FACES));
    juce::Font font = face != nullptr ? juce::Font(face) : juce::Font();
    font.setHeight(13.0f);
    return font;
}

juce::Font titleFont()
{
    static const juce::Typeface::Ptr face = embeddedTypeface(TITLE_FACES, std::size(TITLE_FACES));
    return face != nullptr ? juce::Font(face) : juce::Font(14.0f);
}
} // namespace Assets
