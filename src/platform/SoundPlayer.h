// SoundPlayer — alert sounds. The desktop player plays sound files through libcanberra, the freedesktop
// event-sound library (ALSA, or the sound server where its backend is installed). Every play is handed to
// the player's own thread and the call returns at once, so a slow or missing sound device never holds up
// the caller (the GUI thread). Sounds built into the program (resources/sounds/...) are unpacked once into
// the private runtime folder and played from there.
//
// Threads: any. Ownership: the data manager owns one player; tests use a fake or a player on ALSA's "null"
// device.
#pragma once

#include <memory>
#include <string>

namespace platform {

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Starts playing a sound file (the name as the system knows it); returns at once.
    virtual void PlayFile(const std::string& path) = 0;
    // Starts playing an embedded sound ("sounds/166.wav"); returns at once.
    virtual void PlayResource(const std::string& name) = 0;
};

class CanberraSoundPlayer : public ISoundPlayer {
public:
    // device: the ALSA device to play on ("" for the default one; tests use "null").
    explicit CanberraSoundPlayer(const std::string& device = std::string());
    ~CanberraSoundPlayer() override;   // stops the thread; sounds still queued are dropped
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void PlayFile(const std::string& path) override;
    void PlayResource(const std::string& name) override;

    // For tests: waits until the queue is empty (true), or the time ran out; then the result of the last
    // play: 0 playing, negative a libcanberra error (file missing, corrupt, no device).
    bool WaitIdle(int timeoutMs);
    int LastResult() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
