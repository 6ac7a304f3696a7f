#include "patch/AudioScopeComponent.h"

#include "patch/PatchExporter.h"

static const juce::Colour SCOPE_WAVEFORM{0xFFA5B8CE}; // light grey-blue trace

AudioScopeComponent::AudioScopeComponent(juce::Image image) : backgroundImage(std::move(image))
{
    setOpaque(false);
    startExternalDrag = [this](const juce::StringArray& files) { performExternalDragDropOfFiles(files, false, this); };
}

AudioScopeComponent::~AudioScopeComponent() = default;

void AudioScopeComponent::appendToHistory(const float* run, int count) noexcept
{
    // Only the newest numLevels samples can be seen.
    if (count > numLevels)
    {
        run += count - numLevels;
        count = numLevels;
    }
    for (int i = 0; i < count; ++i)
    {
        const float sample = run[i];
        // A sample equal to a history that is all that value already moves nothing on screen.
        if (sample != newestSample || samplesSinceChange < numLevels)
            pictureChanged = true;
        samplesSinceChange = sample == newestSample ? samplesSinceChange + 1 : 1;
        newestSample = sample;
        history[size_t(historyStart)] = sample;
        historyStart = historyStart + 1 == numLevels ? 0 : historyStart + 1;
    }
}

void AudioScopeComponent::drainPendingSamples()
{
    ring.drain([this](const float* run, int count) { appendToHistory(run, count); });
}

void AudioScopeComponent::refresh(bool windowShows)
{
    drainPendingSamples();
    // Hidden or minimised: nothing to draw; the picture is drawn when the window shows again.
    if (pictureChanged && windowShows)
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

void AudioScopeComponent::paint(juce::Graphics& g)
{
    pictureChanged = false;
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    if (paintBackground && !g.isClipEmpty())
        paintBackground(g, getLocalBounds());
    else if (backgroundImage.isValid() && !g.isClipEmpty())
        g.drawImageAt(backgroundImage, 0, 0);
    if (g.isClipEmpty())
        return;

    // The area between the zero line and the trace, oldest sample at the left.
    juce::Path path;
    path.preallocateSpace(3 * numLevels + 8);
    path.startNewSubPath(0.0f, 0.0f);
    for (int i = 0; i < numLevels; ++i)
        path.lineTo((float)i, -history[size_t((historyStart + i) % numLevels)]);
    path.lineTo((float)(numLevels - 1), 0.0f);
    path.closeSubPath();

    const auto area = getLocalBounds().toFloat();
    const auto toArea = juce::AffineTransform::fromTargetPoints(
        0.0f, -1.0f, area.getX() + 3.0f, area.getY() + 1.0f,                  // level +1: 1 px below the top
        0.0f, 1.0f, area.getX() + 3.0f, area.getBottom() - 3.0f,              // level -1: 3 px above the bottom
        (float)numLevels, -1.0f, area.getRight() - 3.0f, area.getY() + 1.0f); // inset 3 px left and right
    g.setColour(SCOPE_WAVEFORM);
    g.fillPath(path, toArea);
}
