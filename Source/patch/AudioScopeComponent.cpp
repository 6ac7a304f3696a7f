#include "patch/AudioScopeComponent.h"

#include "patch/PatchExporter.h"

static const juce::Colour SCOPE_WAVEFORM{0xFFA5B8CE}; // light grey-blue trace
static const juce::Colour SCOPE_WELL{0xFF0D1F4D};     // the well's dark blue, when there is no well picture

AudioScopeComponent::AudioScopeComponent(juce::Image image) : backgroundImage(std::move(image))
{
    // Every pixel is the well's or the trace's: the panel behind is not drawn again on each tick.
    setOpaque(true);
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
    if (g.isClipEmpty())
        return;
    // The scope is opaque: whatever is drawn here covers its whole area.
    if (paintBackground)
        paintBackground(g, getLocalBounds());
    else if (backgroundImage.isValid() && backgroundImage.getBounds().contains(getLocalBounds()))
        g.drawImageAt(backgroundImage, 0, 0);
    else
        g.fillAll(SCOPE_WELL);

    // The area between the zero line and the trace, oldest sample at the left. A pixel column
    // holds many samples: its lowest and highest (in the order they came) draw the same shape as
    // all of them, with a tenth of the path to fill.
    const auto area = getLocalBounds().toFloat();
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int columns = juce::jlimit(1, numLevels, (int)std::ceil((area.getWidth() - 6.0f) * pixelScale));
    // Oldest first in one run, so the scan below reads it straight.
    std::array<float, numLevels> trace;
    const auto oldest = history.begin() + historyStart;
    std::copy(history.begin(), oldest, std::copy(oldest, history.end(), trace.begin()));
    auto sampleAt = [&trace](int i) { return trace[size_t(i)]; };
    juce::Path path;
    path.preallocateSpace(3 * (2 * columns + 2));
    path.startNewSubPath(0.0f, 0.0f);
    for (int column = 0; column < columns; ++column)
    {
        const int first = column * numLevels / columns, end = (column + 1) * numLevels / columns;
        int lowest = first, highest = first;
        for (int i = first + 1; i < end; ++i)
        {
            if (sampleAt(i) < sampleAt(lowest))
                lowest = i;
            if (sampleAt(i) > sampleAt(highest))
                highest = i;
        }
        for (const int i : {std::min(lowest, highest), std::max(lowest, highest)})
            path.lineTo((float)i, -sampleAt(i));
    }
    path.lineTo((float)(numLevels - 1), -sampleAt(numLevels - 1));
    path.lineTo((float)(numLevels - 1), 0.0f);
    path.closeSubPath();

    const auto toArea = juce::AffineTransform::fromTargetPoints(
        0.0f, -1.0f, area.getX() + 3.0f, area.getY() + 1.0f,                  // level +1: 1 px below the top
        0.0f, 1.0f, area.getX() + 3.0f, area.getBottom() - 3.0f,              // level -1: 3 px above the bottom
        (float)numLevels, -1.0f, area.getRight() - 3.0f, area.getY() + 1.0f); // inset 3 px left and right
    g.setColour(SCOPE_WAVEFORM);
    g.fillPath(path, toArea);
}
