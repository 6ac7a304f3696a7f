#include "patch/AudioScopeComponent.h"

#include "patch/PatchExporter.h"

static const juce::Colour SCOPE_WAVEFORM{0xFFA5B8CE}; // light grey-blue trace

AudioScopeComponent::AudioScopeComponent(juce::Image image)
    : juce::AudioVisualiserComponent(1), backgroundImage(std::move(image))
{
    setBufferSize(numLevels);
    setSamplesPerBlock(1);
    setRepaintRate(1000 / repaintIntervalMs);
    setOpaque(false);
    setColours(juce::Colour(0x00000000), SCOPE_WAVEFORM);
    startExternalDrag = [this](const juce::StringArray& files) { performExternalDragDropOfFiles(files, false, this); };
}

AudioScopeComponent::~AudioScopeComponent() = default;

void AudioScopeComponent::drainPendingSamples()
{
    ring.drain(
        [this](const float* run, int count)
        {
            const float* channels[] = {run};
            pushBuffer(channels, 1, count);
        });
}

void AudioScopeComponent::timerCallback()
{
    drainPendingSamples();
    repaint();
}

juce::String AudioScopeComponent::getDragFilePath() const
{
    // clang-format off
    static const char* const EXTENSION_BY_FORMAT[] = { ".repatch", ".dmp" };
    // clang-format on
    if (patchBasePath.isEmpty())
        return {};
    const int format = PatchExporter::getInstance()->patchFormat;
    if (format < 0 || format >= (int)std::size(EXTENSION_BY_FORMAT))
        return {};
    return patchBasePath + EXTENSION_BY_FORMAT[format];
}

juce::String AudioScopeComponent::fileUri(const juce::String& path)
{
    static const char HEX[] = "0123456789ABCDEF";
    juce::String uri("file://");
    for (const char* c = path.toRawUTF8(); *c != 0; ++c)
    {
        const auto byte = (unsigned char)*c;
        if (juce::CharacterFunctions::isLetterOrDigit((char)byte) && byte < 0x80)
            uri << (char)byte;
        else if (byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/')
            uri << (char)byte;
        else
            uri << '%' << HEX[byte >> 4] << HEX[byte & 0x0F];
    }
    return uri;
}

void AudioScopeComponent::mouseDrag(const juce::MouseEvent&)
{
    // JUCE passes anything that already looks like a URI through to the drop target unchanged.
    const auto file = getDragFilePath();
    if (file.isNotEmpty() && startExternalDrag)
        startExternalDrag(juce::StringArray(fileUri(file)));
}

void AudioScopeComponent::paintChannel(juce::Graphics& g, juce::Rectangle<float> area, const juce::Range<float>* levels,
                                       int count, int nextSample)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);

    // The area between the zero line and the trace of the maxima, oldest sample at the left.
    juce::Path path;
    path.startNewSubPath(0.0f, 0.0f);
    for (int i = 0; i < count; ++i)
        path.lineTo((float)i, -levels[(nextSample + i) % count].getEnd());
    path.lineTo((float)(count - 1), 0.0f);
    path.closeSubPath();

    if (paintBackground && !g.isClipEmpty())
        paintBackground(g, getLocalBounds());
    else if (backgroundImage.isValid() && !g.isClipEmpty())
        g.drawImageAt(backgroundImage, 0, 0);

    const auto toArea = juce::AffineTransform::fromTargetPoints(
        0.0f, -1.0f, area.getX() + 3.0f, area.getY() + 1.0f,              // level +1: 1 px below the top
        0.0f, 1.0f, area.getX() + 3.0f, area.getBottom() - 3.0f,          // level -1: 3 px above the bottom
        (float)count, -1.0f, area.getRight() - 3.0f, area.getY() + 1.0f); // inset 3 px left and right
    if (!g.isClipEmpty() && !path.isEmpty())
        g.fillPath(path, toArea);
}
