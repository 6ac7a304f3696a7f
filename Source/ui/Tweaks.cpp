#include "ui/Tweaks.h"

#include "engine/PlaybackEngine.h"

struct TweaksTables
{
    using SliderField = std::unique_ptr<juce::Slider> Tweaks::*;
    using LabelField = std::unique_ptr<juce::Label> Tweaks::*;

    struct Knob
    {
        SliderField slider;
        const char* name;
        LabelField label;
        const char* caption;
        double minimum, maximum;
        juce::Point<int> position; // of the knob; its caption sits 40 px above
        double (*read)(PlaybackEngine&);
        void (*write)(PlaybackEngine&, double);
    };

    // In the order the knobs are built and tested; positions are the panel's three rows.
    // clang-format off
    static inline const Knob KNOBS[] = {
        { &Tweaks::ymClockSlider, "ymClockSlider", &Tweaks::ymClockLabel, "YM Clock", 7000000.0, 8000000.0, { 96, 56 },
          [](PlaybackEngine& e) { return (double) e.getYmClock(); },
          [](PlaybackEngine& e, double v) { e.setYmClock((uint32_t) v); } },
        { &Tweaks::snClockSlider, "snClockSlider", &Tweaks::snClockLabel, "SN Clock", 3000000.0, 4000000.0, { 96, 200 },
          [](PlaybackEngine& e) { return (double) e.getSnClock(); },
          [](PlaybackEngine& e, double v) { e.setSnClock((uint32_t) v); } },
        { &Tweaks::vgmRateSlider, "vgmRateSlider", &Tweaks::vgmRateLabel, "VGM Rate", 22050.0, 88200.0, { 96, 344 },
          [](PlaybackEngine& e) { return e.getVgmRate(); },
          [](PlaybackEngine& e, double v) { e.setVgmRate(v); } },
        { &Tweaks::filterCutoffSlider, "filterCutoffSlider", &Tweaks::filterCutoffLabel, "Filter Cutoff Freq", 50.0, 10000.0, { 176, 344 },
          [](PlaybackEngine& e) { return e.getFilterCutoff(); },
          [](PlaybackEngine& e, double v) { e.setFilterCutoff(v); } },
        { &Tweaks::ladderFXThreshold, "ladderFXThreshold", &Tweaks::ladderFXThresholdLabel, "Ladder FX Threshold", 0.0, 0.1, { 176, 56 },
          [](PlaybackEngine& e) { return std::abs(e.getLadderFXThreshold()); },
          [](PlaybackEngine& e, double v) { e.setLadderFXThreshold(v); } },
        { &Tweaks::ladderFXOffset, "ladderFXOffset", &Tweaks::ladderFXOffsetLabel, "Ladder FX Offset", 0.0, 0.1, { 256, 56 },
          [](PlaybackEngine& e) { return e.getLadderFXOffset(); },
          [](PlaybackEngine& e, double v) { e.setLadderFXOffset(v); } },
        { &Tweaks::quantizerSlider, "quantizerSlider", &Tweaks::quantizerLabel, "Quantizer", 16.0, 8192.0, { 336, 56 },
          [](PlaybackEngine& e) { return e.getQuantizer(); },
          [](PlaybackEngine& e, double v) { e.setQuantizer(v); } },
        { &Tweaks::ymLevelSlider, "ymLevelSlider", &Tweaks::ymLevelLabel, "YM Level", 0.0, 2.0, { 16, 56 },
          [](PlaybackEngine& e) { return (double) e.getYmLevel(); },
          [](PlaybackEngine& e, double v) { e.setYmLevel((float) v); } },
        { &Tweaks::snLevelSlider, "snLevelSlider", &Tweaks::snLevelLabel, "SN Level", 0.0, 2.0, { 16, 200 },
          [](PlaybackEngine& e) { return (double) e.getSnLevel(); },
          [](PlaybackEngine& e, double v) { e.setSnLevel((float) v); } },
        { &Tweaks::mainLevelSlider, "mainLevelSlider", &Tweaks::mainLevelLabel, "Main Level", 0.0, 2.0, { 16, 344 },
          [](PlaybackEngine& e) { return (double) e.getMainLevel(); },
          [](PlaybackEngine& e, double v) { e.setMainLevel((float) v); } },
    };
    // The order the engine is read back at start.
    static constexpr int READ_BACK_ORDER[] = { 7, 0, 4, 5, 6, 8, 1, 9, 2, 3 };
    // clang-format on
};

Tweaks::Tweaks() : Tweaks(PlaybackEngine::getInstance()) {}

Tweaks::Tweaks(PlaybackEngine& playbackEngine) : engine(playbackEngine)
{
    for (const auto& knob : TweaksTables::KNOBS)
    {
        auto& slider = this->*knob.slider;
        slider = std::make_unique<juce::Slider>(knob.name);
        addAndMakeVisible(*slider);
        slider->setRange(knob.minimum, knob.maximum, 0.0);
        slider->setSliderStyle(juce::Slider::RotaryVerticalDrag);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 20);
        slider->addListener(this);

        auto& label = this->*knob.label;
        label = std::make_unique<juce::Label>("new label", TRANS(knob.caption));
        addAndMakeVisible(*label);
        label->setFont(juce::Font(15.0f, juce::Font::plain));
        label->setJustificationType(juce::Justification::centred);
        label->setEditable(false, false, false);
        label->setColour(juce::Label::textColourId, juce::Colours::black); // readable on the white panel
        label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    }
    for (int index : TweaksTables::READ_BACK_ORDER)
    {
        const auto& knob = TweaksTables::KNOBS[index];
        (this->*knob.slider)->setValue(knob.read(engine), juce::dontSendNotification);
    }
    // Once the message loop runs, every knob writes its value back, limited to its range, so the
    // engine and the knobs agree even where a value was out of range and the knob did not move.
    juce::MessageManager::callAsync(
        [safeThis = juce::Component::SafePointer<Tweaks>(this)]
        {
            if (safeThis != nullptr)
                for (int index : TweaksTables::READ_BACK_ORDER)
                    safeThis->sliderValueChanged((safeThis.getComponent()->*TweaksTables::KNOBS[index].slider).get());
        });
    setSize(750, 750);
}

Tweaks::~Tweaks()
{
    for (const auto& knob : TweaksTables::KNOBS)
        (this->*knob.slider)->removeListener(this);
}

juce::Slider* Tweaks::findKnob(const juce::String& name) const
{
    for (const auto& knob : TweaksTables::KNOBS)
        if (name == knob.name)
            return (this->*knob.slider).get();
    return nullptr;
}

void Tweaks::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
}

void Tweaks::resized()
{
    for (const auto& knob : TweaksTables::KNOBS)
    {
        (this->*knob.slider)->setBounds(knob.position.x, knob.position.y, 72, 80);
        (this->*knob.label)->setBounds(knob.position.x, knob.position.y - 40, 72, 32);
    }
}

void Tweaks::sliderValueChanged(juce::Slider* slider)
{
    for (const auto& knob : TweaksTables::KNOBS)
        if (slider == (this->*knob.slider).get())
            return knob.write(engine, slider->getValue());
}
