#include "ui/Tweaks.h"

#include "engine/PlaybackEngine.h"

namespace
{
/** Where a setting's knob sits; the settings themselves come from TuningOptions::OPTIONS. */
struct KnobPlace
{
    const char* key;
    const char* name;          // the knob's component name
    juce::Point<int> position; // of the knob; its caption sits 40 px above
};

// One per option, in the table's order; positions are the panel's three rows.
// clang-format off
const KnobPlace KNOB_PLACES[TuningOptions::NUM_OPTIONS] = {
    { "--ym-level",            "ymLevelSlider",      { 16, 56 } },
    { "--ym-clock",            "ymClockSlider",      { 96, 56 } },
    { "--ladder-fx-threshold", "ladderFXThreshold",  { 176, 56 } },
    { "--ladder-fx-offset",    "ladderFXOffset",     { 256, 56 } },
    { "--quantizer",           "quantizerSlider",    { 336, 56 } },
    { "--sn-level",            "snLevelSlider",      { 16, 200 } },
    { "--sn-clock",            "snClockSlider",      { 96, 200 } },
    { "--main-level",          "mainLevelSlider",    { 16, 344 } },
    { "--vgm-rate",            "vgmRateSlider",      { 96, 344 } },
    { "--filter-cutoff-freq",  "filterCutoffSlider", { 176, 344 } },
};
// clang-format on
} // namespace

Tweaks::Tweaks() : Tweaks(PlaybackEngine::getInstance()) {}

Tweaks::Tweaks(PlaybackEngine& playbackEngine) : engine(playbackEngine)
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& option = TuningOptions::OPTIONS[i];
        jassert(juce::String(option.key) == KNOB_PLACES[i].key);

        auto& slider = knobs[i];
        slider = std::make_unique<juce::Slider>(KNOB_PLACES[i].name);
        addAndMakeVisible(*slider);
        slider->setRange(option.minimum, option.maximum, 0.0);
        slider->setSliderStyle(juce::Slider::RotaryVerticalDrag);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 20);
        slider->addListener(this);

        auto& label = captions[i];
        label = std::make_unique<juce::Label>("new label", TRANS(option.caption));
        addAndMakeVisible(*label);
        label->setFont(juce::Font(15.0f, juce::Font::plain));
        label->setJustificationType(juce::Justification::centred);
        label->setEditable(false, false, false);
        label->setColour(juce::Label::textColourId, juce::Colours::black); // readable on the white panel
        label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    }
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setValue(TuningOptions::OPTIONS[i].readFrom(engine), juce::dontSendNotification);
    // Once the message loop runs, every knob writes its value back, limited to its range, so the
    // engine and the knobs agree even where a value was out of range and the knob did not move.
    juce::MessageManager::callAsync(
        [safeThis = juce::Component::SafePointer<Tweaks>(this)]
        {
            if (safeThis != nullptr)
                for (auto& knob : safeThis->knobs)
                    safeThis->sliderValueChanged(knob.get());
        });
    setSize(750, 750);
}

void Tweaks::showEngineValues()
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const double value = TuningOptions::OPTIONS[i].readFrom(engine);
        knobs[i]->setValue(value, juce::dontSendNotification);
        if (knobs[i]->getValue() != value) // out of the knob's range: limited, as at start
            sliderValueChanged(knobs[i].get());
    }
}

Tweaks::~Tweaks()
{
    for (auto& knob : knobs)
        knob->removeListener(this);
}

juce::Slider* Tweaks::findKnob(const juce::String& name) const
{
    for (size_t i = 0; i < knobs.size(); ++i)
        if (name == KNOB_PLACES[i].name)
            return knobs[i].get();
    return nullptr;
}

void Tweaks::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
}

void Tweaks::resized()
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto position = KNOB_PLACES[i].position;
        knobs[i]->setBounds(position.x, position.y, 72, 80);
        captions[i]->setBounds(position.x, position.y - 40, 72, 32);
    }
}

void Tweaks::sliderValueChanged(juce::Slider* slider)
{
    for (size_t i = 0; i < knobs.size(); ++i)
        if (slider == knobs[i].get())
            return TuningOptions::OPTIONS[i].applyTo(engine, slider->getValue());
}
