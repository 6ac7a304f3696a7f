// kelvane_artgen: paints every picture of Kelvane's front panel with juce::Graphics and writes them as PNG files.
//
//   kelvane_artgen <output folder> [preview folder]
//
// The output folder receives the embedded images (Source/GUI/Output). The preview folder (default: the output
// folder's parent) receives pictures for judging the art, which are not embedded: panel_preview.png, the window as
// the program shows it with sample LCD texts; panel_preview_intro.png, the same with the intro's last frame; and
// lcd_texts.png, every LCD text in its box at 1:1.
//
// All sizes are pixels; window coordinates are those of the 431 x 241 main window, which shows the section
// (161, 17) of the 754 x 276 panel picture.

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

using namespace juce;

namespace
{
//==============================================================================
// Art parameters

constexpr int PANEL_WIDTH = 754, PANEL_HEIGHT = 276;
constexpr int WINDOW_X = 161, WINDOW_Y = 17, WINDOW_WIDTH = 431, WINDOW_HEIGHT = 241;
constexpr int PLATE_CORNER_INT = 5;
constexpr float PLATE_CORNER = (float)PLATE_CORNER_INT;

namespace Palette
{
const Colour chassis{0xff141518};   // the enclosure around the front plate
const Colour plate{0xff2a2d33};     // brushed graphite front plate
const Colour plateLow{0xff24272c};  // lower half of the plate, slightly darker
const Colour edgeLight{0xff6c717b}; // plate edge catching the light from above
const Colour edgeDark{0xff08090b};  // shadowed edges and gaps
const Colour print{0xffb4bac3};     // silver screen print
const Colour printDim{0xff747a84};  // secondary print
const Colour accent{0xffe2583e};    // brand accent (vermilion)
const Colour well{0xff0d0e11};      // bottom of a recess
const Colour lcdTop{0xff1a3068};    // LCD glass, top
const Colour lcdBottom{0xff132656}; // LCD glass, bottom
const Colour lcdInk{0xff1d346b};    // inverse-video text colour of the LCD widgets
const Colour capTop{0xff4c5058};    // transport key, lit top of the skirt
const Colour capBottom{0xff2b2e34}; // transport key, bottom of the skirt
const Colour faceTop{0xff3a3d44};   // transport key, top face
const Colour faceBottom{0xff454950};
const Colour symbolOff{0xffa9afb8}; // key symbols, unlit
const Colour symbolLit{0xffaef0ff}; // key symbols, lit core
const Colour glow{0xff2fc4ff};      // key symbols, lit halo
const Colour muteLit{0xffff4b3a};
const Colour soloLit{0xff3fe6ff};
const Colour knobSkirtTop{0xff3a3d43};
const Colour knobSkirtBottom{0xff0d0e10};
const Colour knobCap{0xff8f959d}; // turned aluminium
const Colour knobSheen{0xfff2f5f8};
const Colour knobPointer{0xff17191c};
const Colour smallCapTop{0xff474b53}; // mute and solo keys, unlit
const Colour smallCapBottom{0xff2a2d33};
const Colour smallLetterOff{0xff99a0aa};
const Colour scopeFrameTop{0xff50555d}; // the scope's grey frame, in shade at the top, lit at the bottom
const Colour scopeFrameBottom{0xff8e949d};
const Colour scopeShade{0xff050913}; // inner shadow along the field's upper and left edges
const Colour scopeRim{0xff2a3a5e};   // light caught by the field's right edge
const Colour screwLight{0xff8a9099};
const Colour screwDark{0xff32353b};
const Colour screwSlot{0xff15171a};
const Colour bezelTop{0xff22252a}; // the raised bezel around the plate (outside the window)
const Colour bezelBottom{0xff0e0f11};
const Colour hole{0xff060708}; // vent holes, the LCD's mounting gap
const Colour scopeTop{0xff11265a};
const Colour scopeBottom{0xff0a1a42};
const Colour scopeGrid{0xff6a86c4};
const Colour trace{0xffa5b8ce}; // the scope trace the program draws (preview only)
} // namespace Palette

struct Box
{
    int x, y, w, h;
    Rectangle<int> rect() const { return {x, y, w, h}; }
};

// The LCD window and the controls, in window coordinates.
constexpr Box LCD{5, 120, 421, 65};
constexpr int FM_STRIP_X[] = {11, 80, 148, 217, 286, 355};
constexpr int PSG_STRIP_X[] = {80, 148, 217, 286};
constexpr int STRIP_WIDTH = 66;
constexpr int FM_BUTTON_Y = 13, FM_SCOPE_Y = 25, FM_SCOPE_HEIGHT = 45;
constexpr int PSG_SCOPE_Y = 72, PSG_SCOPE_HEIGHT = 22, PSG_BUTTON_Y = 95;
constexpr int MUTE_DX = 30, SOLO_DX = 49;
const char* const CHANNEL_NAMES[] = {"FM 1", "FM 2",  "FM 3",  "FM 4",  "FM 5",
                                     "FM 6", "PSG 1", "PSG 2", "PSG 3", "NOISE"};

// Transport keys: file, strip width, where the frame sits in the window, width of the key cap, symbol.
enum class Symbol
{
    eject,
    disk,
    play,
    pause,
    stop,
    previous,
    next
};
struct KeyArt
{
    const char* file;
    int stripWidth;
    int artWidth; // columns the program shows of each frame
    int x, y;     // frame position in the window
    int capWidth;
    Symbol symbol;
};
// clang-format off
const KeyArt KEYS[] = {
    {"open_button.png",   42, 42,  78, 191, 36, Symbol::eject},
    {"export_button.png", 31, 31, 120, 191, 25, Symbol::disk},
    {"play_button.png",   41, 41, 153, 191, 35, Symbol::play},
    {"pause_button.png",  42, 41, 194, 191, 35, Symbol::pause},
    {"stop_button.png",   41, 41, 236, 191, 35, Symbol::stop},
    {"previous_button.png", 31, 31, 357, 191, 25, Symbol::previous},
    {"next_button.png",     31, 31, 390, 191, 25, Symbol::next},
};
// clang-format on
constexpr int KEY_FRAME_HEIGHT = 45, KEY_CAP_HEIGHT = 37;

// Knobs: file, frame size, position in the window, pivot in the frame, radii of skirt, cap and scale.
struct KnobArt
{
    const char* file;
    int width, height;
    int x, y;
    float cx, cy;
    float skirtRadius, capRadius, tickInner, tickOuter;
    int ticks;
    const char* label;
    Box labelBox; // window coordinates
};
// clang-format off
const KnobArt KNOBS[] = {
    {"volume_knob.png", 41, 51, 311, 191, 20.5f, 20.5f, 14.0f, 10.5f, 16.5f, 19.5f, 11, "VOLUME", {311, 227, 41, 9}},
    {"speed_knob.png",  32, 36, 280, 200, 16.0f, 18.0f, 10.5f,  8.0f, 12.5f, 15.0f,  9, "SPEED",  {280, 191, 32, 9}},
};
// clang-format on
constexpr int KNOB_FRAMES = 127;
constexpr float KNOB_START = -0.75f * MathConstants<float>::pi, KNOB_END = 0.75f * MathConstants<float>::pi;

// Intro strip.
constexpr int INTRO_WIDTH = 420, INTRO_HEIGHT = 66, INTRO_FRAMES = 61;
constexpr int INTRO_X = 2; // the display draws each frame 2 px in from its left and top edges
// The display shows frame rows 0 .. 62 only (the strip is drawn 2 px into a 65 px panel): the logo and the tag line
// are centred in that.
constexpr int LOGO_PITCH = 6, LOGO_DOT = 5, LOGO_TOP = 4, TAG_BASELINE = LOGO_TOP + 7 * LOGO_PITCH + 11;
constexpr int LOGO_DONE_FRAME = 30, TAG_START_FRAME = 31, TAG_CHARS_PER_FRAME = 2;
const char* const TAG_LINE = "VGM PLAYER  \xc2\xb7  YM2612 + SN76489";

// 5 x 7 dot-matrix letters of the logo, one string per row.
struct Letter
{
    char c;
    const char* rows[7];
};
// clang-format off
const Letter LOGO_LETTERS[] = {
    {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}},
    {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"}},
    {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"}},
    {'V', {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."}},
    {'A', {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
    {'N', {"X...X", "XX..X", "XX..X", "X.X.X", "X..XX", "X..XX", "X...X"}},
};
// clang-format on
const char* const LOGO_WORD = "KELVANE";

//==============================================================================
// Fonts

struct Fonts
{
    Font lcd, title;
};

Typeface::Ptr loadTypeface(const String& fileName)
{
    MemoryBlock data;
    File file = File(KELVANE_FONTS_DIR).getChildFile(fileName);
    if (!file.loadFileAsData(data))
    {
        std::fprintf(stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
        return nullptr;
    }
    return Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
}

//==============================================================================
// Painting helpers

// The art is drawn in the 1x pixel grid; sets for dense screens paint the same drawing with every coordinate
// multiplied by this factor (2 or 3), so an edge on a whole 1x pixel stays on whole pixels at every scale.
int artScale = 1;

/** An image of w x h pixels of the 1x grid at the current scale. */
Image canvas(Image::PixelFormat format, int w, int h, bool clear = true)
{
    return Image(format, w * artScale, h * artScale, clear);
}

/** Makes a Graphics context's coordinates those of the 1x grid. */
void useArtGrid(Graphics& g)
{
    g.addTransform(AffineTransform::scale((float)artScale));
}

float hash01(uint32 a, uint32 b, uint32 seed)
{
    uint32 h = a * 0x8da6b343u ^ b * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (float)(h & 0xffffff) / (float)0xffffff;
}

// Brushed metal: horizontal streaks (smooth noise along x, a different offset per row) plus fine grain.
void brush(Image& image, Rectangle<int> area, float streak, float grain, uint32 seed)
{
    area = {area.getX() * artScale, area.getY() * artScale, area.getWidth() * artScale, area.getHeight() * artScale};
    Image::BitmapData data(image, Image::BitmapData::readWrite);
    constexpr int KNOT = 23;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const float rowOffset = (hash01(0, (uint32)y, seed) - 0.5f) * streak;
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const int k = x / KNOT;
            float f = (float)(x % KNOT) / KNOT;
            f = f * f * (3.0f - 2.0f * f);
            const float a = hash01((uint32)k, (uint32)y, seed + 1) - 0.5f;
            const float b = hash01((uint32)k + 1, (uint32)y, seed + 1) - 0.5f;
            const float v =
                rowOffset + (a + (b - a) * f) * streak + (hash01((uint32)x, (uint32)y, seed + 2) - 0.5f) * grain;
            const Colour c = data.getPixelColour(x, y);
            auto scale = [v](uint8 channel) { return (uint8)jlimit(0, 255, roundToInt(channel * (1.0f + v))); };
            data.setPixelColour(x, y, Colour(scale(c.getRed()), scale(c.getGreen()), scale(c.getBlue()), c.getAlpha()));
        }
    }
}

void fillVertical(Graphics& g, Rectangle<float> r, Colour top, Colour bottom, float corner = 0.0f)
{
    g.setGradientFill(ColourGradient(top, r.getX(), r.getY(), bottom, r.getX(), r.getBottom(), false));
    if (corner > 0.0f)
        g.fillRoundedRectangle(r, corner);
    else
        g.fillRect(r);
}

// A recess cut into the plate: dark floor, shadow along the top inner edge, light catching the lower lip.
void drawWell(Graphics& g, Rectangle<float> r, float corner, float depth = 1.0f)
{
    g.setColour(Palette::edgeLight.withAlpha(0.22f));
    g.fillRoundedRectangle(r.translated(0.0f, 1.0f), corner);
    g.setColour(Palette::well);
    g.fillRoundedRectangle(r, corner);
    Path inner;
    inner.addRoundedRectangle(r, corner);
    g.saveState();
    g.reduceClipRegion(inner);
    DropShadow(Colours::black.withAlpha(0.9f * depth), 4, {0, 2})
        .drawForRectangle(g, r.withY(r.getY() - 8.0f).withHeight(8.0f).toNearestInt());
    g.restoreState();
}

// Text printed on the plate, positioned on whole pixels so the pixel face stays crisp.
void print(Graphics& g, const Font& font, const String& text, Rectangle<int> box, Justification just, Colour colour,
           bool shadow = true)
{
    const int width = roundToInt(font.getStringWidthFloat(text));
    int x = box.getX();
    if (just.testFlags(Justification::horizontallyCentred))
        x = box.getX() + (box.getWidth() - width) / 2;
    else if (just.testFlags(Justification::right))
        x = box.getRight() - width;
    // Silkscreen's capitals are 5 px tall: centre them in the box.
    const int baseline = box.getY() + (box.getHeight() + 5 + 1) / 2;
    g.setFont(font);
    if (shadow)
    {
        g.setColour(Colours::black.withAlpha(0.55f));
        g.drawSingleLineText(text, x, baseline + 1);
    }
    g.setColour(colour);
    g.drawSingleLineText(text, x, baseline);
}

// Reads a written file back as the program will, and checks its size.
bool checkPng(const File& file, int width, int height)
{
    const Image back = ImageFileFormat::loadFrom(file);
    if (back.getWidth() == width && back.getHeight() == height)
        return true;
    std::fprintf(stderr, "%s does not read back as %d x %d\n", file.getFullPathName().toRawUTF8(), width, height);
    return false;
}

bool writePng(const Image& image, const File& file)
{
    file.deleteFile();
    {
        FileOutputStream out(file);
        PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(image, out))
        {
            std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return false;
        }
    }
    return checkPng(file, image.getWidth(), image.getHeight());
}

uint32 crc32(const uint8* bytes, size_t size, uint32 crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void writeChunk(OutputStream& out, const char* type, const MemoryBlock& data)
{
    out.writeIntBigEndian((int)data.getSize());
    MemoryBlock typed(type, 4);
    typed.append(data.getData(), data.getSize());
    out.write(typed.getData(), typed.getSize());
    out.writeIntBigEndian((int)crc32(static_cast<const uint8*>(typed.getData()), typed.getSize()));
}

// JUCE writes PNGs as RGB or RGBA only. A white-on-transparent strip is stored as 8-bit grey with alpha
// (PNG colour type 4), a quarter of the raw size of RGBA, so that one is written here directly.
bool writeGreyAlphaPng(const Image& image, const File& file)
{
    MemoryOutputStream header;
    header.writeIntBigEndian(image.getWidth());
    header.writeIntBigEndian(image.getHeight());
    for (uint8 b : {8, 4, 0, 0, 0}) // bit depth, colour type, compression, filter, interlace
        header.writeByte((char)b);

    MemoryOutputStream pixels;
    {
        GZIPCompressorOutputStream zlib(pixels, 9);
        const Image::BitmapData data(image, Image::BitmapData::readOnly);
        for (int y = 0; y < image.getHeight(); ++y)
        {
            zlib.writeByte(0); // no row filter
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const Colour c = data.getPixelColour(x, y);
                const int grey = (c.getRed() * 299 + c.getGreen() * 587 + c.getBlue() * 114 + 500) / 1000;
                zlib.writeByte((char)(c.getAlpha() == 0 ? 0 : grey));
                zlib.writeByte((char)c.getAlpha());
            }
        }
    }

    file.deleteFile();
    {
        FileOutputStream out(file);
        if (!out.openedOk())
        {
            std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return false;
        }
        const uint8 signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        out.write(signature, sizeof(signature));
        writeChunk(out, "IHDR", header.getMemoryBlock());
        writeChunk(out, "IDAT", pixels.getMemoryBlock());
        writeChunk(out, "IEND", {});
    }
    return checkPng(file, image.getWidth(), image.getHeight());
}

//==============================================================================
// Transport keys

Path symbolPath(Symbol symbol)
{
    Path p;
    switch (symbol)
    {
    case Symbol::eject:
        p.addTriangle(-5.0f, 1.0f, 5.0f, 1.0f, 0.0f, -5.0f);
        p.addRectangle(-5.0f, 3.0f, 10.0f, 2.0f);
        break;
    case Symbol::disk:
        // A floppy disk: body with a clipped corner, the shutter window above and the label below.
        p.startNewSubPath(-5.5f, -5.0f);
        p.lineTo(3.0f, -5.0f);
        p.lineTo(5.5f, -2.5f);
        p.lineTo(5.5f, 6.0f);
        p.lineTo(-5.5f, 6.0f);
        p.closeSubPath();
        p.addRectangle(-2.5f, -4.0f, 4.0f, 3.0f);
        p.addRectangle(-3.5f, 1.0f, 7.0f, 4.0f);
        p.setUsingNonZeroWinding(false);
        break;
    case Symbol::play:
        p.addTriangle(-3.5f, -5.5f, -3.5f, 5.5f, 5.5f, 0.0f);
        break;
    case Symbol::pause:
        p.addRectangle(-4.5f, -5.0f, 3.0f, 10.0f);
        p.addRectangle(1.5f, -5.0f, 3.0f, 10.0f);
        break;
    case Symbol::stop:
        p.addRectangle(-4.5f, -4.5f, 9.0f, 9.0f);
        break;
    case Symbol::previous:
        // A bar and two triangles pointing back: the track before.
        p.addRectangle(-5.5f, -4.5f, 1.5f, 9.0f);
        p.addTriangle(0.0f, -4.5f, 0.0f, 4.5f, -4.0f, 0.0f);
        p.addTriangle(4.5f, -4.5f, 4.5f, 4.5f, 0.5f, 0.0f);
        break;
    case Symbol::next:
        p.addTriangle(-4.5f, -4.5f, -4.5f, 4.5f, -0.5f, 0.0f);
        p.addTriangle(0.0f, -4.5f, 0.0f, 4.5f, 4.0f, 0.0f);
        p.addRectangle(4.0f, -4.5f, 1.5f, 9.0f);
        break;
    }
    return p;
}

void paintKey(Graphics& g, const KeyArt& key, bool on)
{
    const float width = (float)key.artWidth;
    const float cx = width * 0.5f;
    const Rectangle<float> cap(cx - key.capWidth * 0.5f, 4.0f, (float)key.capWidth, (float)KEY_CAP_HEIGHT);
    drawWell(g, cap.expanded(2.0f), 5.0f);

    const float sink = on ? 1.0f : 0.0f;
    const Rectangle<float> body = cap.translated(0.0f, sink);
    // The cap stands out of its well and throws a shadow; pressed, it sits low and the shadow shrinks.
    Path bodyPath;
    bodyPath.addRoundedRectangle(body, 4.0f);
    DropShadow(Colours::black.withAlpha(on ? 0.5f : 0.85f), on ? 2 : 4, {0, on ? 1 : 2}).drawForPath(g, bodyPath);
    fillVertical(g, body, on ? Palette::capTop.darker(0.25f) : Palette::capTop,
                 on ? Palette::capBottom.darker(0.2f) : Palette::capBottom, 4.0f);
    g.setColour(Colours::white.withAlpha(on ? 0.10f : 0.22f));
    g.drawHorizontalLine((int)body.getY(), body.getX() + 3.0f, body.getRight() - 3.0f);
    g.setColour(Colours::black.withAlpha(0.6f));
    g.drawRoundedRectangle(body.reduced(0.5f), 4.0f, 1.0f);

    // Top face: a slightly dished square above the skirt.
    const Rectangle<float> face =
        body.withTrimmedLeft(2.0f).withTrimmedRight(2.0f).withTrimmedTop(2.0f).withTrimmedBottom(5.0f);
    fillVertical(g, face, on ? Palette::faceTop.darker(0.3f) : Palette::faceTop,
                 on ? Palette::faceBottom.darker(0.25f) : Palette::faceBottom, 3.0f);
    g.setColour(Colours::black.withAlpha(on ? 0.45f : 0.3f));
    g.drawHorizontalLine((int)face.getY(), face.getX() + 2.0f, face.getRight() - 2.0f);
    g.setColour(Colours::white.withAlpha(0.07f));
    g.drawHorizontalLine((int)face.getBottom() - 1, face.getX() + 2.0f, face.getRight() - 2.0f);

    const Path symbol = symbolPath(key.symbol);
    const auto at = AffineTransform::translation(std::floor(cx * 2.0f) * 0.5f, std::round(face.getCentreY()));
    Path placed = symbol;
    placed.applyTransform(at);
    if (on)
    {
        // The symbol is lit from behind: a soft halo on the face, then the bright core.
        g.setGradientFill(ColourGradient(Palette::glow.withAlpha(0.28f), face.getCentreX(), face.getCentreY(),
                                         Palette::glow.withAlpha(0.0f), face.getCentreX() + 13.0f, face.getCentreY(),
                                         true));
        g.fillRoundedRectangle(face, 3.0f);
        DropShadow(Palette::glow.withAlpha(0.95f), 5, {}).drawForPath(g, placed);
        DropShadow(Palette::glow, 2, {}).drawForPath(g, placed);
        g.setColour(Palette::symbolLit);
        g.fillPath(placed);
    }
    else
    {
        g.setColour(Colours::black.withAlpha(0.6f));
        g.fillPath(placed, AffineTransform::translation(0.0f, 1.0f));
        g.setColour(Palette::symbolOff);
        g.fillPath(placed);
    }
}

Image makeKeyStrip(const KeyArt& key)
{
    Image strip = canvas(Image::ARGB, key.stripWidth, 2 * KEY_FRAME_HEIGHT);
    Graphics g(strip);
    useArtGrid(g);
    for (int frame = 0; frame < 2; ++frame)
    {
        Graphics::ScopedSaveState state(g);
        g.setOrigin(0, frame * KEY_FRAME_HEIGHT);
        g.reduceClipRegion(0, 0, key.artWidth, KEY_FRAME_HEIGHT);
        paintKey(g, key, frame == 1);
    }
    return strip;
}

//==============================================================================
// Knobs

void paintKnob(Graphics& g, const KnobArt& knob, float angle)
{
    const Point<float> c(knob.cx, knob.cy);

    // Scale: ticks from the start to the end of the travel; the middle one (1.0 on the speed knob) is longer.
    for (int i = 0; i < knob.ticks; ++i)
    {
        const float a = KNOB_START + (KNOB_END - KNOB_START) * (float)i / (float)(knob.ticks - 1);
        const bool major = i == 0 || i == knob.ticks - 1 || i == knob.ticks / 2;
        const float r0 = major ? knob.tickInner - 0.5f : knob.tickInner + 0.5f;
        const Point<float> dir(std::sin(a), -std::cos(a));
        g.setColour(major ? Palette::print : Palette::printDim);
        g.drawLine(Line<float>(c + dir * r0, c + dir * knob.tickOuter), major ? 1.3f : 1.0f);
    }

    // Skirt: black, lit from above, with a shadow on the plate below.
    const auto skirt = Rectangle<float>(knob.skirtRadius * 2.0f, knob.skirtRadius * 2.0f).withCentre(c);
    Path skirtPath;
    skirtPath.addEllipse(skirt);
    DropShadow(Colours::black.withAlpha(0.9f), 5, {0, 2}).drawForPath(g, skirtPath);
    g.setGradientFill(ColourGradient(Palette::knobSkirtTop, c.x, skirt.getY(), Palette::knobSkirtBottom, c.x,
                                     skirt.getBottom(), false));
    g.fillEllipse(skirt);
    // Knurled grip: fine ridges on the skirt, turning with the knob; ridges facing up catch more light.
    for (int i = 0; i < 36; ++i)
    {
        const float a = angle + MathConstants<float>::twoPi * (float)i / 36.0f;
        const Point<float> dir(std::sin(a), -std::cos(a));
        g.setColour(Colours::white.withAlpha(0.05f + 0.10f * (0.5f - 0.5f * dir.y)));
        g.drawLine(Line<float>(c + dir * (knob.capRadius + 0.6f), c + dir * (knob.skirtRadius - 0.6f)), 0.6f);
    }
    g.setColour(Colours::black.withAlpha(0.9f));
    g.drawEllipse(skirt.reduced(0.25f), 0.8f);
    g.setColour(Colours::white.withAlpha(0.12f));
    g.drawEllipse(skirt.reduced(1.0f), 0.6f);

    // Cap: turned aluminium. Its sheen, two bright lobes across the face, follows the light, not the knob.
    const auto capArea = Rectangle<float>(knob.capRadius * 2.0f, knob.capRadius * 2.0f).withCentre(c);
    Path capPath;
    capPath.addEllipse(capArea);
    DropShadow(Colours::black.withAlpha(0.8f), 2, {0, 1}).drawForPath(g, capPath);
    g.setColour(Palette::knobCap);
    g.fillEllipse(capArea);
    constexpr int SECTORS = 120;
    for (int i = 0; i < SECTORS; ++i)
    {
        const float a0 = MathConstants<float>::twoPi * (float)i / SECTORS;
        const float a1 = MathConstants<float>::twoPi * (float)(i + 1) / SECTORS;
        const float sheen = std::pow(std::abs(std::cos(0.5f * (a0 + a1) + 0.6f)), 4.0f);
        Path wedge;
        wedge.addPieSegment(capArea, a0, a1 + 0.01f, 0.0f);
        g.setColour(sheen > 0.5f ? Palette::knobSheen.withAlpha(0.9f * (sheen - 0.5f) * 2.0f)
                                 : Colours::black.withAlpha(0.30f * (0.5f - sheen) * 2.0f));
        g.fillPath(wedge);
    }
    g.setGradientFill(ColourGradient(Colours::white.withAlpha(0.0f), c.x, c.y, Colours::black.withAlpha(0.22f),
                                     c.x + knob.capRadius, c.y, true));
    g.fillEllipse(capArea);
    g.setGradientFill(ColourGradient(Colours::white.withAlpha(0.55f), c.x, capArea.getY(),
                                     Colours::black.withAlpha(0.5f), c.x, capArea.getBottom(), false));
    g.drawEllipse(capArea.reduced(0.4f), 0.8f);

    // Pointer: an engraved dark line on the cap, continued by a white mark on the skirt.
    const Point<float> dir(std::sin(angle), -std::cos(angle));
    g.setColour(Palette::knobPointer);
    g.drawLine(Line<float>(c + dir * (knob.capRadius * 0.25f), c + dir * (knob.capRadius - 0.8f)), 1.5f);
    g.setColour(Colours::white);
    g.drawLine(Line<float>(c + dir * (knob.capRadius + 0.6f), c + dir * (knob.skirtRadius - 0.4f)), 1.5f);
}

Image makeKnobStrip(const KnobArt& knob)
{
    Image strip = canvas(Image::ARGB, knob.width, knob.height * KNOB_FRAMES);
    Graphics g(strip);
    useArtGrid(g);
    for (int frame = 0; frame < KNOB_FRAMES; ++frame)
    {
        Graphics::ScopedSaveState state(g);
        g.setOrigin(0, frame * knob.height);
        g.reduceClipRegion(0, 0, knob.width, knob.height);
        paintKnob(g, knob, KNOB_START + (KNOB_END - KNOB_START) * (float)frame / (float)(KNOB_FRAMES - 1));
    }
    return strip;
}

//==============================================================================
// Application icon: a corner of the front plate, the volume knob and an LCD with a waveform.

Image makeIcon()
{
    constexpr int SIZE = 256;
    Image icon(Image::ARGB, SIZE, SIZE, true);
    Graphics g(icon);
    const auto all = Rectangle<float>(8.0f, 8.0f, SIZE - 16.0f, SIZE - 16.0f);
    Path body;
    body.addRoundedRectangle(all, 36.0f);
    DropShadow(Colours::black.withAlpha(0.6f), 10, {0, 4}).drawForPath(g, body);
    g.setGradientFill(ColourGradient(Palette::plate, 0.0f, all.getY(), Palette::chassis, 0.0f, all.getBottom(), false));
    g.fillPath(body);
    g.setColour(Palette::edgeLight.withAlpha(0.7f));
    g.strokePath(body, PathStrokeType(2.0f));

    // The LCD window with a bright trace.
    const Rectangle<float> lcd(30.0f, 34.0f, 196.0f, 84.0f);
    drawWell(g, lcd.expanded(3.0f), 8.0f, 2.0f);
    fillVertical(g, lcd, Palette::lcdTop, Palette::lcdBottom, 6.0f);
    Path trace;
    for (int x = 0; x <= 180; ++x)
    {
        const float t = (float)x / 180.0f * MathConstants<float>::twoPi * 2.0f;
        const float y = 76.0f - 26.0f * (std::sin(t) * 0.75f + std::sin(3.0f * t) * 0.25f);
        if (x == 0)
            trace.startNewSubPath(38.0f + (float)x, y);
        else
            trace.lineTo(38.0f + (float)x, y);
    }
    g.setColour(Palette::glow.withAlpha(0.35f));
    g.strokePath(trace, PathStrokeType(7.0f, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour(Colours::white);
    g.strokePath(trace, PathStrokeType(3.0f, PathStrokeType::curved, PathStrokeType::rounded));

    // The volume knob, four times its panel size, turned up.
    const KnobArt big{"", 0, 0, 0, 0, 128.0f, 186.0f, 52.0f, 38.0f, 58.0f, 66.0f, 11, "", {0, 0, 0, 0}};
    paintKnob(g, big, KNOB_START + (KNOB_END - KNOB_START) * 0.8f);
    g.setColour(Palette::accent);
    g.fillRoundedRectangle(34.0f, 214.0f, 40.0f, 6.0f, 3.0f);
    return icon;
}

//==============================================================================
// Mute and solo keys, scope backgrounds

void paintSmallKey(Graphics& g, const Fonts& fonts, int width, const String& letter, Colour lit, bool on)
{
    const Rectangle<float> cap(1.0f, 1.0f, (float)width - 2.0f, 9.0f);
    g.setColour(Colours::black.withAlpha(0.75f));
    g.fillRoundedRectangle(cap.expanded(1.0f).translated(0.0f, 0.5f), 2.5f);
    const Rectangle<int> textBox(0, 0, width, 11);
    if (on)
    {
        // Pressed and lit: the cap sits low and dark, tinted by the letter glowing through it.
        fillVertical(g, cap, lit.withMultipliedBrightness(0.30f).withMultipliedSaturation(0.8f),
                     lit.withMultipliedBrightness(0.16f), 2.0f);
        g.setColour(Colours::black.withAlpha(0.5f));
        g.drawHorizontalLine(1, cap.getX() + 1.0f, cap.getRight() - 1.0f);
        for (const auto& d : {Point<int>(-1, 0), Point<int>(1, 0), Point<int>(0, -1), Point<int>(0, 1)})
            print(g, fonts.lcd, letter, textBox + d, Justification::horizontallyCentred, lit.withAlpha(0.3f), false);
        print(g, fonts.lcd, letter, textBox, Justification::horizontallyCentred,
              lit.interpolatedWith(Colours::white, 0.35f), false);
    }
    else
    {
        fillVertical(g, cap, Palette::smallCapTop, Palette::smallCapBottom, 2.0f);
        g.setColour(Colours::white.withAlpha(0.16f));
        g.drawHorizontalLine(1, cap.getX() + 2.0f, cap.getRight() - 2.0f);
        print(g, fonts.lcd, letter, textBox, Justification::horizontallyCentred, Palette::smallLetterOff, true);
    }
}

Image makeSmallKeyStrip(const Fonts& fonts, int width, const String& letter, Colour lit)
{
    Image strip = canvas(Image::ARGB, width, 22);
    Graphics g(strip);
    useArtGrid(g);
    for (int frame = 0; frame < 2; ++frame)
    {
        Graphics::ScopedSaveState state(g);
        g.setOrigin(0, frame * 11);
        g.reduceClipRegion(0, 0, width, 11);
        paintSmallKey(g, fonts, width, letter, lit, frame == 1);
    }
    return strip;
}

// The trace area is x 3 .. w-3, y 1 .. h-3; its centre line is where the trace starts from.
Image makeScope(int width, int height)
{
    Image image = canvas(Image::ARGB, width, height);
    Graphics g(image);
    useArtGrid(g);
    const Rectangle<float> all(0.0f, 0.0f, (float)width, (float)height);
    // Grey frame, lit from above: the hole's upper edge is in shade, its lower edge catches light.
    fillVertical(g, all, Palette::scopeFrameTop, Palette::scopeFrameBottom);
    const Rectangle<float> field(2.0f, 1.0f, (float)width - 4.0f, (float)height - 3.0f);
    fillVertical(g, field, Palette::scopeTop, Palette::scopeBottom);
    g.setColour(Palette::scopeShade);
    g.drawHorizontalLine(1, field.getX(), field.getRight());
    g.drawVerticalLine(2, field.getY(), field.getBottom());
    g.setColour(Palette::scopeShade.withAlpha(0.5f));
    g.drawHorizontalLine(2, field.getX() + 1.0f, field.getRight());
    g.drawVerticalLine(3, field.getY() + 1.0f, field.getBottom());
    g.setColour(Palette::scopeRim);
    g.drawVerticalLine(width - 3, field.getY(), field.getBottom());

    // Graticule: dotted divisions every 10 px, a steadier centre line.
    const float centre = 1.0f + ((float)height - 4.0f) * 0.5f;
    const int centreRow = (int)std::floor(centre);
    for (int x = 8; x < width - 3; x += 10)
        for (int y = 3; y < height - 3; y += 2)
        {
            g.setColour(Palette::scopeGrid.withAlpha(0.16f));
            g.fillRect(x, y, 1, 1);
        }
    for (int dy = -10; dy <= 10; dy += 10)
    {
        const int row = centreRow + dy;
        if (dy == 0 || row <= 2 || row >= height - 4)
            continue;
        for (int x = 4; x < width - 3; x += 2)
        {
            g.setColour(Palette::scopeGrid.withAlpha(0.16f));
            g.fillRect(x, row, 1, 1);
        }
    }
    g.setColour(Palette::scopeGrid.withAlpha(0.32f));
    g.fillRect(3, centreRow, width - 6, 1);
    // Glass: a faint sheen over the upper part.
    g.setGradientFill(ColourGradient(Colours::white.withAlpha(0.07f), 0.0f, field.getY(),
                                     Colours::white.withAlpha(0.0f), 0.0f, field.getY() + field.getHeight() * 0.45f,
                                     false));
    g.fillRect(field.withHeight(field.getHeight() * 0.45f).reduced(1.0f, 0.0f).withTrimmedTop(1.0f));
    return image;
}

//==============================================================================
// Panel

void paintScrew(Graphics& g, Point<float> c, float angle)
{
    g.setColour(Colours::black.withAlpha(0.7f));
    g.fillEllipse(Rectangle<float>(6.0f, 6.0f).withCentre(c.translated(0.0f, 0.6f)));
    g.setGradientFill(
        ColourGradient(Palette::screwLight, c.x - 1.5f, c.y - 2.0f, Palette::screwDark, c.x + 1.5f, c.y + 2.5f, false));
    g.fillEllipse(Rectangle<float>(5.0f, 5.0f).withCentre(c));
    const Point<float> d(std::cos(angle) * 1.9f, std::sin(angle) * 1.9f);
    g.setColour(Palette::screwSlot);
    g.drawLine(Line<float>(c - d, c + d), 1.0f);
    g.drawLine(Line<float>(c - Point<float>(-d.y, d.x), c + Point<float>(-d.y, d.x)), 1.0f);
}

// The KELVANE word mark printed on the plate: bold extended capitals of 8 x 10 px. Upright strokes are whole-pixel
// rectangles (crisp); diagonals are 2.2 px strokes clipped to the letter's box.
struct MarkStroke
{
    bool diagonal;
    float x0, y0, x1, y1; // a rectangle (x, y, w, h), or a diagonal from (x0, y0) to (x1, y1)
};
struct MarkLetter
{
    char c;
    std::vector<MarkStroke> strokes;
};
// clang-format off
const MarkLetter MARK_LETTERS[] = {
    {'K', {{false, 0, 0, 2, 10}, {true, 1.5f, 6.0f, 8.5f, -1.0f}, {true, 3.0f, 4.5f, 8.5f, 10.5f}}},
    {'E', {{false, 0, 0, 2, 10}, {false, 0, 0, 8, 2}, {false, 0, 4, 7, 2}, {false, 0, 8, 8, 2}}},
    {'L', {{false, 0, 0, 2, 10}, {false, 0, 8, 8, 2}}},
    {'V', {{true, 1.0f, -0.5f, 4.0f, 10.5f}, {true, 7.0f, -0.5f, 4.0f, 10.5f}}},
    {'A', {{true, 1.0f, 10.5f, 4.0f, -0.5f}, {true, 7.0f, 10.5f, 4.0f, -0.5f}, {false, 2, 6, 4, 2}}},
    {'N', {{false, 0, 0, 2, 10}, {false, 6, 0, 2, 10}, {true, 1.0f, 0.0f, 7.0f, 10.0f}}},
};
// clang-format on
constexpr int MARK_WIDTH = 8, MARK_HEIGHT = 10, MARK_GAP = 2;

void paintWordMark(Graphics& g, Point<int> origin, Colour colour)
{
    g.setColour(colour);
    for (int i = 0; LOGO_WORD[i] != 0; ++i)
        for (const auto& letter : MARK_LETTERS)
            if (letter.c == LOGO_WORD[i])
            {
                Graphics::ScopedSaveState state(g);
                g.setOrigin(origin.x + i * (MARK_WIDTH + MARK_GAP), origin.y);
                g.reduceClipRegion(0, 0, MARK_WIDTH, MARK_HEIGHT);
                for (const auto& s : letter.strokes)
                {
                    if (s.diagonal)
                        g.drawLine(s.x0, s.y0, s.x1, s.y1, 2.2f);
                    else
                        g.fillRect(Rectangle<float>(s.x0, s.y0, s.x1, s.y1));
                }
            }
}

Image makePanel(const Fonts& fonts)
{
    Image panel = canvas(Image::RGB, PANEL_WIDTH, PANEL_HEIGHT, false);
    {
        Graphics g(panel);
        useArtGrid(g);
        // The enclosure around the plate: a darker, coarser finish with a rack-style lip outside the window.
        g.fillAll(Palette::chassis);
    }
    brush(panel, {0, 0, PANEL_WIDTH, PANEL_HEIGHT}, 0.10f, 0.10f, 7);
    const Rectangle<int> window(WINDOW_X, WINDOW_Y, WINDOW_WIDTH, WINDOW_HEIGHT);
    {
        Graphics g(panel);
        useArtGrid(g);
        // Mounting holes and side cheeks outside the visible section.
        for (int side = 0; side < 2; ++side)
        {
            const float x = side == 0 ? 40.0f : PANEL_WIDTH - 40.0f;
            for (float y : {40.0f, PANEL_HEIGHT - 40.0f})
            {
                g.setColour(Colours::black);
                g.fillRoundedRectangle(Rectangle<float>(14.0f, 7.0f).withCentre({x, y}), 3.5f);
                g.setColour(Colours::white.withAlpha(0.08f));
                g.drawRoundedRectangle(Rectangle<float>(14.0f, 7.0f).withCentre({x, y + 1.0f}), 3.5f, 1.0f);
            }
        }
        // A raised bezel frames the plate; the plate itself sits a little proud and shades the bezel below it.
        const auto bezel = window.toFloat().expanded(10.0f);
        fillVertical(g, bezel, Palette::bezelTop, Palette::bezelBottom, 8.0f);
        g.setColour(Colours::white.withAlpha(0.12f));
        g.drawRoundedRectangle(bezel.reduced(0.5f), 8.0f, 1.0f);
        DropShadow(Colours::black.withAlpha(0.8f), 8, {0, 3}).drawForRectangle(g, window);
        fillVertical(g, window.toFloat(), Palette::plate, Palette::plateLow);
    }
    brush(panel, window, 0.06f, 0.07f, 11);
    {
        // The plate's corners are rounded: the enclosure shows in them, in shade.
        Graphics g(panel);
        useArtGrid(g);
        Path platePath;
        platePath.addRoundedRectangle(window.toFloat(), PLATE_CORNER);
        g.saveState();
        g.excludeClipRegion(window.reduced(PLATE_CORNER_INT, 0));
        g.excludeClipRegion(window.reduced(0, PLATE_CORNER_INT));
        Path outside;
        outside.addRectangle(window.toFloat());
        outside.addPath(platePath);
        outside.setUsingNonZeroWinding(false);
        g.setColour(Palette::edgeDark);
        g.fillPath(outside);
        g.restoreState();
    }

    Graphics g(panel);
    useArtGrid(g);
    g.setOrigin(WINDOW_X, WINDOW_Y);
    const Rectangle<float> plate(0.0f, 0.0f, (float)WINDOW_WIDTH, (float)WINDOW_HEIGHT);
    // The plate's chamfered edge, visible all round the window: a dark gap, then the chamfer, lit from above.
    g.setColour(Palette::edgeDark);
    g.drawRoundedRectangle(plate.reduced(0.5f), PLATE_CORNER, 1.0f);
    g.setGradientFill(ColourGradient(Palette::edgeLight, 0.0f, 1.0f, Colours::black.withAlpha(0.6f), 0.0f,
                                     plate.getBottom() - 1.0f, false));
    g.drawRoundedRectangle(plate.reduced(1.5f), PLATE_CORNER - 1.0f, 1.0f);
    g.setGradientFill(ColourGradient(Colours::white.withAlpha(0.05f), 0.0f, 2.0f, Colours::white.withAlpha(0.0f), 0.0f,
                                     40.0f, false));
    g.fillRect(plate.reduced(2.0f).withHeight(40.0f));

    // Mixer band: section titles, scope recesses and channel names.
    g.setColour(Colours::black.withAlpha(0.5f));
    g.drawHorizontalLine(110, 8.0f, (float)WINDOW_WIDTH - 8.0f);
    g.setColour(Colours::white.withAlpha(0.08f));
    g.drawHorizontalLine(111, 8.0f, (float)WINDOW_WIDTH - 8.0f);
    for (int i = 0; i < 6; ++i)
    {
        drawWell(g,
                 Rectangle<float>((float)FM_STRIP_X[i], (float)FM_SCOPE_Y, STRIP_WIDTH, FM_SCOPE_HEIGHT).expanded(1.0f),
                 1.5f);
        print(g, fonts.lcd, CHANNEL_NAMES[i], {FM_STRIP_X[i], FM_BUTTON_Y, 29, 11}, Justification::left,
              Palette::print);
    }
    for (int i = 0; i < 4; ++i)
    {
        drawWell(
            g,
            Rectangle<float>((float)PSG_STRIP_X[i], (float)PSG_SCOPE_Y, STRIP_WIDTH, PSG_SCOPE_HEIGHT).expanded(1.0f),
            1.5f);
        print(g, fonts.lcd, CHANNEL_NAMES[6 + i], {PSG_STRIP_X[i], PSG_BUTTON_Y, 29, 11}, Justification::left,
              Palette::print);
    }
    print(g, fonts.lcd, "YM2612  FM SYNTHESIS", {11, 2, 200, 10}, Justification::left, Palette::printDim);
    g.setColour(Palette::printDim.withAlpha(0.6f));
    g.drawHorizontalLine(7, 120.0f, 412.0f);
    print(g, fonts.lcd, "SN76489", {11, 76, 66, 10}, Justification::left, Palette::printDim);
    print(g, fonts.lcd, "PSG", {11, 86, 66, 10}, Justification::left, Palette::printDim);
    {
        Path arrow;
        arrow.addTriangle(72.0f, 80.0f, 72.0f, 86.0f, 75.0f, 83.0f);
        g.setColour(Palette::printDim);
        g.fillPath(arrow);
    }
    paintScrew(g, {5.5f, 5.5f}, 0.4f);
    paintScrew(g, {(float)WINDOW_WIDTH - 5.5f, 5.5f}, 1.1f);

    // Vent slots under FM 6.
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 10; ++col)
        {
            const Rectangle<float> hole(361.0f + col * 6.0f, 77.0f + row * 6.0f, 3.0f, 3.0f);
            g.setColour(Colours::white.withAlpha(0.07f));
            g.fillEllipse(hole.translated(0.0f, 0.7f));
            g.setColour(Palette::hole);
            g.fillEllipse(hole);
        }

    // LCD window: a bezel recessed into the plate, then the glass.
    const auto lcd = LCD.rect().toFloat();
    drawWell(g, lcd.expanded(3.0f), 3.0f, 1.0f);
    g.setColour(Palette::hole);
    g.fillRoundedRectangle(lcd.expanded(1.0f), 1.5f);
    fillVertical(g, lcd, Palette::lcdTop, Palette::lcdBottom);
    // Glass depth: darker corners, a faint reflection across the upper third.
    g.setGradientFill(ColourGradient(Colours::black.withAlpha(0.0f), lcd.getCentreX(), lcd.getCentreY(),
                                     Colours::black.withAlpha(0.35f), lcd.getX(), lcd.getY(), true));
    g.fillRect(lcd);
    g.setGradientFill(ColourGradient(Colours::white.withAlpha(0.06f), lcd.getX(), lcd.getY(),
                                     Colours::white.withAlpha(0.0f), lcd.getX() + 140.0f, lcd.getY() + 60.0f, false));
    g.fillRect(lcd);
    g.setColour(Colours::black.withAlpha(0.45f));
    g.drawHorizontalLine(LCD.y, lcd.getX(), lcd.getRight());
    g.setColour(Colours::white.withAlpha(0.06f));
    g.drawHorizontalLine(LCD.y + LCD.h - 1, lcd.getX(), lcd.getRight());

    // Transport row.
    for (const auto& knob : KNOBS)
    {
        print(g, fonts.lcd, knob.label, knob.labelBox.rect(), Justification::horizontallyCentred, Palette::print);
    }
    // Brand block left of the keys.
    paintWordMark(g, {7, 194}, Palette::print);
    g.setColour(Palette::accent);
    g.fillRect(7, 208, 18, 2);
    print(g, fonts.lcd, "VGM PLAYER", {7, 212, 68, 9}, Justification::left, Palette::printDim);
    print(g, fonts.lcd, "KV-1", {7, 221, 68, 9}, Justification::left, Palette::printDim);
    // Right of the volume knob sit the previous and next keys (KEYS).
    paintScrew(g, {5.5f, (float)WINDOW_HEIGHT - 5.5f}, 0.9f);
    paintScrew(g, {(float)WINDOW_WIDTH - 5.5f, (float)WINDOW_HEIGHT - 5.5f}, 0.2f);
    return panel;
}

//==============================================================================
// Intro: the logo assembles dot by dot from left to right, then the tag line types out; the last frames hold.

// One dot of the logo matrix: a square with softened corners.
void paintLogoDot(Graphics& g, int x, int y, float alpha)
{
    g.setColour(Colours::white.withAlpha(alpha));
    g.fillRect(x + 1, y, LOGO_DOT - 2, LOGO_DOT);
    g.fillRect(x, y + 1, 1, LOGO_DOT - 2);
    g.fillRect(x + LOGO_DOT - 1, y + 1, 1, LOGO_DOT - 2);
    g.setColour(Colours::white.withAlpha(alpha * 0.45f));
    for (const auto& corner : {Point<int>(x, y), Point<int>(x + LOGO_DOT - 1, y), Point<int>(x, y + LOGO_DOT - 1),
                               Point<int>(x + LOGO_DOT - 1, y + LOGO_DOT - 1)})
        g.fillRect(corner.x, corner.y, 1, 1);
}

Image makeIntro(const Fonts& fonts)
{
    Image strip = canvas(Image::ARGB, INTRO_WIDTH, INTRO_HEIGHT * INTRO_FRAMES);
    Graphics g(strip);
    useArtGrid(g);

    struct Dot
    {
        int x, y;
        float appear; // frame at which the dot lights
    };
    std::vector<Dot> dots;
    const int letters = (int)std::strlen(LOGO_WORD);
    const int logoWidth = (letters * 6 - 1) * LOGO_PITCH - (LOGO_PITCH - LOGO_DOT);
    const int left = (LCD.w - logoWidth) / 2 - INTRO_X;
    for (int i = 0; i < letters; ++i)
        for (const auto& letter : LOGO_LETTERS)
            if (letter.c == LOGO_WORD[i])
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (letter.rows[row][col] == 'X')
                        {
                            const int x = left + (i * 6 + col) * LOGO_PITCH;
                            const int y = LOGO_TOP + row * LOGO_PITCH;
                            // A sweep from the left with a scatter of early and late dots.
                            const float sweep = (float)(x - left) / (float)logoWidth * 20.0f;
                            const float scatter = hash01((uint32)x, (uint32)y, 99) * 9.0f;
                            dots.push_back({x, y, 1.0f + sweep + scatter});
                        }

    const String tag = String::fromUTF8(TAG_LINE);
    const int tagWidth = roundToInt(fonts.lcd.getStringWidthFloat(tag));
    const int tagX = (LCD.w - tagWidth) / 2 - INTRO_X;
    const int tagBaseline = TAG_BASELINE;

    for (int frame = 0; frame < INTRO_FRAMES; ++frame)
    {
        Graphics::ScopedSaveState state(g);
        g.setOrigin(0, frame * INTRO_HEIGHT);
        g.reduceClipRegion(0, 0, INTRO_WIDTH, INTRO_HEIGHT);
        const float f = (float)frame;

        // The unlit matrix of the logo glows faintly from the first frame, as on a powered LCD.
        const float ghost = jmin(1.0f, f / 4.0f) * 0.09f;
        for (int col = 0; col < letters * 6 - 1; ++col)
            for (int row = 0; row < 7; ++row)
                paintLogoDot(g, left + col * LOGO_PITCH, LOGO_TOP + row * LOGO_PITCH, ghost);

        // Scan line running ahead of the sweep.
        if (frame < LOGO_DONE_FRAME - 4)
        {
            const float sx = (float)left + (f / 22.0f) * (float)logoWidth;
            g.setGradientFill(ColourGradient(Colours::white.withAlpha(0.0f), sx - 40.0f, 0.0f,
                                             Colours::white.withAlpha(0.35f), sx, 0.0f, false));
            g.fillRect(Rectangle<float>(sx - 40.0f, (float)LOGO_TOP - 2.0f, 40.0f, 7.0f * LOGO_PITCH + 2.0f));
            g.setColour(Colours::white.withAlpha(0.8f));
            g.fillRect(Rectangle<float>(sx, (float)LOGO_TOP - 2.0f, 1.0f, 7.0f * LOGO_PITCH + 2.0f));
        }
        for (const auto& dot : dots)
        {
            const float age = f - dot.appear;
            if (age < 0.0f)
                continue;
            // A lit dot flares for a frame, then settles.
            if (age < 1.0f && frame < LOGO_DONE_FRAME)
            {
                g.setColour(Colours::white.withAlpha(0.35f));
                g.fillRect(dot.x - 1, dot.y - 1, LOGO_DOT + 2, LOGO_DOT + 2);
            }
            paintLogoDot(g, dot.x, dot.y, 1.0f);
        }
        if (frame >= TAG_START_FRAME)
        {
            const int shown = jmin(tag.length(), (frame - TAG_START_FRAME + 1) * TAG_CHARS_PER_FRAME);
            const String part = tag.substring(0, shown);
            g.setFont(fonts.lcd);
            g.setColour(Colours::white);
            g.drawSingleLineText(part, tagX, tagBaseline);
            // Block cursor while typing, blinking a few times after.
            const bool typing = shown < tag.length();
            const bool blinkOn = ((frame - TAG_START_FRAME) / 3) % 2 == 0;
            if (typing || (frame < INTRO_FRAMES - 10 && blinkOn))
            {
                const int cx = tagX + roundToInt(fonts.lcd.getStringWidthFloat(part)) + 1;
                g.fillRect(cx, tagBaseline - 6, 5, 7);
            }
        }
    }
    return strip;
}

//==============================================================================
// Previews

struct LcdText
{
    const char* text;
    int x, y, w, h; // display coordinates
    bool title;     // VCR face at 14 instead of the LCD face at 13
    Justification just;
    bool labelPadding; // a juce::Label: 5 px border left and right, 1 px top and bottom
};

// Draws text the way a juce::Label / LCD button does, and reports a text wider than its box.
void drawLcdText(Graphics& g, const Fonts& fonts, const LcdText& t, Colour colour, Point<int> origin)
{
    const Font font = t.title ? fonts.title : fonts.lcd;
    Rectangle<int> area(origin.x + t.x, origin.y + t.y, t.w, t.h);
    if (t.labelPadding)
        area = area.withTrimmedLeft(5).withTrimmedRight(5).withTrimmedTop(1).withTrimmedBottom(1);
    const float width = font.getStringWidthFloat(t.text);
    if (width > (float)area.getWidth())
        std::printf("TOO WIDE: \"%s\" is %.1f px in %d px\n", t.text, width, area.getWidth());
    const bool centred = t.just.testFlags(Justification::horizontallyCentred);
    const float offset = ((float)area.getWidth() - width) * 0.5f;
    if (centred && std::abs(offset - std::round(offset)) > 0.01f)
        std::printf("half-pixel x when centred: \"%s\" (%.1f px in %d px)\n", t.text, width, area.getWidth());
    g.setColour(colour);
    g.setFont(font);
    g.drawFittedText(t.text, area, t.just, 1, 0.0f);
}

// clang-format off
const LcdText PLAYBACK_TEXTS[] = {
    {"Sonic the Hedgehog - Masato Nakamura",   0,  0, 421, 15, false, Justification::horizontallyCentred, true},
    {"Green Hill Zone (Sonic the Hedgehog)",   0, 12, 421, 21, true,  Justification::horizontallyCentred, true},
    {"00:01:240",                             12, 34,  70, 15, false, Justification::left, true},
    {"-03:00:500",                           351, 34,  70, 15, false, Justification::left, true},
    {"playing",                              176, 49,  70, 15, false, Justification::horizontallyCentred, true},
    {"x1.00",                                274, 49,  42, 15, false, Justification::left, true},
};
const LcdText CHECK_TEXTS[] = {
    {"PATCH DRAG'N'DROP EXPORT FORMAT",        0,  0, 421, 15, false, Justification::horizontallyCentred, true},
    {"Streets of Rage 2 - Yuzo Koshiro",       0,  0, 421, 15, false, Justification::horizontallyCentred, true},
    {"Green Hill Zone (Sonic the Hedgehog)",   0,  0, 421, 21, true,  Justification::horizontallyCentred, true},
    {"00:00:000",  0, 0, 70, 15, false, Justification::left, true},
    {"-03:00:500", 0, 0, 70, 15, false, Justification::left, true},
    {"-62:05:250", 0, 0, 70, 15, false, Justification::left, true},
    {"opening",    0, 0, 70, 15, false, Justification::horizontallyCentred, true},
    {"STOPPED",    0, 0, 70, 15, false, Justification::horizontallyCentred, true},
    {"playing",    0, 0, 70, 15, false, Justification::horizontallyCentred, true},
    {"paused",     0, 0, 70, 15, false, Justification::horizontallyCentred, true},
    {"x1.00",      0, 0, 42, 15, false, Justification::left, true},
    {"wav",  0, -1, 28, 13, false, Justification::horizontallyCentred, false},
    {"aiff", 0, -1, 28, 13, false, Justification::horizontallyCentred, false},
    {"flac", 0, -1, 28, 13, false, Justification::horizontallyCentred, false},
    {"44.1", 0, -1, 28, 13, false, Justification::horizontallyCentred, false},
    {"48",   0, -1, 28, 13, false, Justification::horizontallyCentred, false},
    {"88.2", 0, -1, 28, 13, false, Justification::horizontallyCentred, false},
    {"96",   0, -1, 28, 13, false, Justification::horizontallyCentred, false},
    {"16",   0, -1, 26, 13, false, Justification::horizontallyCentred, false},
    {"24",   0, -1, 26, 13, false, Justification::horizontallyCentred, false},
    {"stereo", 0, -1, 62, 13, false, Justification::horizontallyCentred, false},
    {"multi",  0, -1, 62, 13, false, Justification::horizontallyCentred, false},
    {"export", 0, -1, 62, 13, false, Justification::horizontallyCentred, false},
    {"cancel", 0, -1, 62, 13, false, Justification::horizontallyCentred, false},
    {"Quillon",   0, -1, 70, 16, false, Justification::horizontallyCentred, false},
    {"deflemask", 0, -1, 70, 16, false, Justification::horizontallyCentred, false},
    {"FORMAT",      0, 0,  88, 14, false, Justification::centred, true},
    {"SAMPLERATE",  0, 0, 117, 14, false, Justification::centred, true},
    {"BITDEPTH",    0, 0,  54, 14, false, Justification::centred, true},
    {"CHANNELS",    0, 0, 127, 14, false, Justification::centred, true},
    {"DESTINATION", 0, 0, 276, 14, false, Justification::centred, true},
    {"PROCEED",     0, 0, 126, 14, false, Justification::centred, true},
    {"Please, open a VGM/VGZ file first!",  0, 0, 397, 41, false, Justification::centred, false},
    {"Please select a destination folder!", 0, 0, 397, 41, false, Justification::centred, false},
    {"Audio export done.",                  0, 0, 397, 41, false, Justification::centred, false},
    {"Audio export aborted.",               0, 0, 397, 41, false, Justification::centred, false},
    {"Audio export failed!",                0, 0, 397, 41, false, Justification::centred, false},
    {"No audio output device!",             0, 0, 397, 41, false, Justification::centred, false},
    {"Cannot open this file!",              0, 0, 397, 41, false, Justification::centred, false},
    {"100.00%", 0, -1, 273, 13, false, Justification::horizontallyCentred, false},
};
// clang-format on

Image makeTextSheet(const Fonts& fonts)
{
    // Every text in its box at 1:1; LCD buttons alternate between the plain and the inverse (selected) look.
    Image sheet(Image::RGB, 430, 1000, false);
    Graphics g(sheet);
    g.fillAll(Palette::lcdBottom);
    int x = 5, y = 5, rowHeight = 0;
    for (size_t i = 0; i < std::size(CHECK_TEXTS); ++i)
    {
        const auto& t = CHECK_TEXTS[i];
        if (x + t.w > 425)
        {
            x = 5;
            y += rowHeight + 4;
            rowHeight = 0;
        }
        const Point<int> origin(x, y + 1);
        const Rectangle<int> box(x, y + 1, t.w, t.h);
        const bool inverse = !t.labelPadding && i % 2 == 0 && t.h < 20;
        if (inverse)
        {
            g.setColour(Colours::white);
            g.fillRect(box);
        }
        else
        {
            g.setColour(Colours::white.withAlpha(t.labelPadding ? 0.25f : 1.0f));
            g.drawRect(box);
        }
        LcdText shifted = t;
        shifted.x = 0;
        drawLcdText(g, fonts, shifted, inverse ? Palette::lcdInk : Colours::white, origin);
        x += t.w + 4;
        rowHeight = jmax(rowHeight, t.h);
    }
    return sheet.getClippedImage({0, 0, 430, y + rowHeight + 6});
}

Image makePreview(const Fonts& fonts, const Image& panel, const Image* introFrame = nullptr)
{
    Image preview(Image::RGB, WINDOW_WIDTH, WINDOW_HEIGHT, false);
    Graphics g(preview);
    g.drawImage(panel, 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_X, WINDOW_Y, WINDOW_WIDTH, WINDOW_HEIGHT);

    const Image fmScope = makeScope(STRIP_WIDTH, FM_SCOPE_HEIGHT);
    const Image psgScope = makeScope(STRIP_WIDTH, PSG_SCOPE_HEIGHT);
    const Image mute17 = makeSmallKeyStrip(fonts, 17, "M", Palette::muteLit);
    const Image solo17 = makeSmallKeyStrip(fonts, 17, "S", Palette::soloLit);
    const Image mute16 = makeSmallKeyStrip(fonts, 16, "M", Palette::muteLit);
    const Image solo16 = makeSmallKeyStrip(fonts, 16, "S", Palette::soloLit);
    auto trace = [&g](int x, int y, int w, int h, float freq, float amp)
    {
        // The program's trace: filled from the centre line, in the area 3 px inside the sides, 1 px below the top
        // and 3 px above the bottom.
        const Rectangle<float> area((float)x + 3.0f, (float)y + 1.0f, (float)w - 6.0f, (float)h - 4.0f);
        Path p;
        p.startNewSubPath(area.getX(), area.getCentreY());
        for (float px = 0.0f; px <= area.getWidth(); px += 1.0f)
            p.lineTo(area.getX() + px,
                     area.getCentreY() - amp * area.getHeight() * 0.5f * std::sin(px * freq) * std::cos(px * 0.05f));
        p.lineTo(area.getRight(), area.getCentreY());
        p.closeSubPath();
        g.setColour(Palette::trace);
        g.fillPath(p);
    };
    for (int i = 0; i < 6; ++i)
    {
        const int x = FM_STRIP_X[i];
        g.drawImageAt(fmScope, x, FM_SCOPE_Y);
        trace(x, FM_SCOPE_Y, STRIP_WIDTH, FM_SCOPE_HEIGHT, 0.2f + 0.13f * (float)i, i == 3 ? 0.0f : 0.8f);
        g.drawImage(mute17, x + MUTE_DX, FM_BUTTON_Y, 17, 11, 0, i == 2 ? 11 : 0, 17, 11);
        g.drawImage(solo17, x + SOLO_DX, FM_BUTTON_Y, 17, 11, 0, i == 4 ? 11 : 0, 17, 11);
    }
    for (int i = 0; i < 4; ++i)
    {
        const int x = PSG_STRIP_X[i];
        g.drawImageAt(psgScope, x, PSG_SCOPE_Y);
        trace(x, PSG_SCOPE_Y, STRIP_WIDTH, PSG_SCOPE_HEIGHT, 0.4f + 0.2f * (float)i, 0.7f);
        g.drawImage(mute16, x + MUTE_DX, PSG_BUTTON_Y, 16, 11, 0, i == 1 ? 11 : 0, 16, 11);
        g.drawImage(solo16, x + SOLO_DX, PSG_BUTTON_Y, 16, 11, 0, 0, 16, 11);
    }
    for (const auto& key : KEYS)
    {
        const Image strip = makeKeyStrip(key);
        const bool on = key.symbol == Symbol::play;
        g.drawImage(strip, key.x, key.y, jmin(key.artWidth, 41), KEY_FRAME_HEIGHT, 0, on ? KEY_FRAME_HEIGHT : 0,
                    jmin(key.artWidth, 41), KEY_FRAME_HEIGHT);
    }
    for (const auto& knob : KNOBS)
    {
        const Image strip = makeKnobStrip(knob);
        const int frame = knob.width == 41 ? 100 : 63;
        g.drawImage(strip, knob.x, knob.y, knob.width, knob.height, 0, frame * knob.height, knob.width, knob.height);
    }

    // LCD contents as the display draws them: the intro frame, clipped to the display, or the playback screen.
    const Point<int> lcd(LCD.x, LCD.y);
    if (introFrame != nullptr)
    {
        Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(LCD.rect());
        g.drawImageAt(*introFrame, lcd.x + 2, lcd.y + 2);
        return preview;
    }
    for (const auto& t : PLAYBACK_TEXTS)
        drawLcdText(g, fonts, t, Colours::white, lcd);
    g.setColour(Colours::white);
    const Rectangle<float> bar((float)lcd.x + 72.0f, (float)lcd.y + 37.0f, 277.0f, 11.0f);
    g.drawRect(bar, 1.0f);
    Path diamond;
    diamond.addPolygon({bar.getX() + bar.getWidth() * 0.3f, bar.getCentreY()}, 4, 5.5f, 0.0f);
    g.fillPath(diamond);
    const Rectangle<float> wedge((float)lcd.x + 313.0f, (float)lcd.y + 52.0f, 26.0f, 9.0f);
    g.drawLine(wedge.getX(), wedge.getBottom(), wedge.getRight(), wedge.getBottom(), 2.0f);
    g.drawLine(wedge.getRight(), wedge.getBottom(), wedge.getRight(), wedge.getY(), 2.0f);
    g.drawLine(wedge.getRight(), wedge.getY(), wedge.getX(), wedge.getBottom());
    Path fill;
    fill.addTriangle(wedge.getX(), wedge.getBottom(), wedge.getX() + wedge.getWidth() * 0.8f, wedge.getBottom(),
                     wedge.getX() + wedge.getWidth() * 0.8f, wedge.getBottom() - wedge.getHeight() * 0.8f);
    g.fillPath(fill);
    return preview;
}

//==============================================================================

int run(const StringArray& args)
{
    if (args.size() < 1)
    {
        std::fprintf(stderr, "usage: kelvane_artgen <output folder> [preview folder]\n");
        return 2;
    }
    const File out = File::getCurrentWorkingDirectory().getChildFile(args[0]);
    const File previews =
        args.size() > 1 ? File::getCurrentWorkingDirectory().getChildFile(args[1]) : out.getParentDirectory();
    if (!out.createDirectory() || !previews.createDirectory())
    {
        std::fprintf(stderr, "cannot create the output folders\n");
        return 1;
    }

    Fonts fonts;
    const auto lcdFace = loadTypeface("silkscreen_regular.ttf");
    const auto titleFace = loadTypeface("vt323_regular.ttf");
    if (lcdFace == nullptr || titleFace == nullptr)
        return 1;
    fonts.lcd = Font(lcdFace).withHeight(13.0f);
    fonts.title = Font(titleFace).withHeight(14.0f);
    for (const auto* font : {&fonts.lcd, &fonts.title})
        std::printf("%s at height %.0f: ascent %.2f px, descent %.2f px\n", font->getTypefaceName().toRawUTF8(),
                    font->getHeight(), font->getAscent(), font->getDescent());

    bool ok = true;
    auto write = [&ok](const Image& image, const File& file) { ok = writePng(image, file) && ok; };

    // The 1x set, then the same art for screens of twice and three times the density: "panel_2x.png", ...
    // The panel picks the smallest set at least as dense as the screen and only ever scales down.
    for (const int scale : {1, 2, 3})
    {
        artScale = scale;
        const String suffix = scale == 1 ? String() : "_" + String(scale) + "x";
        auto named = [&](const String& file)
        { return out.getChildFile(file.upToLastOccurrenceOf(".png", false, false) + suffix + ".png"); };
        write(makePanel(fonts), named("panel.png"));
        for (const auto& key : KEYS)
            write(makeKeyStrip(key), named(key.file));
        for (const auto& knob : KNOBS)
            write(makeKnobStrip(knob), named(knob.file));
        for (int i = 1; i <= 6; ++i)
        {
            write(makeSmallKeyStrip(fonts, 17, "M", Palette::muteLit), named("fm" + String(i) + "_mute.png"));
            write(makeSmallKeyStrip(fonts, 17, "S", Palette::soloLit), named("fm" + String(i) + "_solo.png"));
            write(makeScope(STRIP_WIDTH, FM_SCOPE_HEIGHT), named("fm" + String(i) + "_scope.png"));
        }
        for (int i = 1; i <= 4; ++i)
        {
            write(makeSmallKeyStrip(fonts, 16, "M", Palette::muteLit), named("psg" + String(i) + "_mute.png"));
            write(makeSmallKeyStrip(fonts, 16, "S", Palette::soloLit), named("psg" + String(i) + "_solo.png"));
            write(makeScope(STRIP_WIDTH, PSG_SCOPE_HEIGHT), named("psg" + String(i) + "_scope.png"));
        }
        ok = writeGreyAlphaPng(makeIntro(fonts), named("intro.png")) && ok;
    }
    artScale = 1;
    write(makeIcon(), out.getChildFile("icon.png"));

    const Image panel = makePanel(fonts);
    write(makePreview(fonts, panel), previews.getChildFile("panel_preview.png"));
    const Image intro = makeIntro(fonts);
    const Image lastIntroFrame =
        intro.getClippedImage({0, (INTRO_FRAMES - 1) * INTRO_HEIGHT, INTRO_WIDTH, INTRO_HEIGHT});
    write(makePreview(fonts, panel, &lastIntroFrame), previews.getChildFile("panel_preview_intro.png"));
    write(makeTextSheet(fonts), previews.getChildFile("lcd_texts.png"));
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    ScopedJuceInitialiser_GUI juce;
    StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(String::fromUTF8(argv[i]));
    return run(args);
}
