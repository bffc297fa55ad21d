// SPDX-License-Identifier: MIT
#pragma once
// The player control: opens an audio file with the first decoder that claims its extension,
// converts what the decoder delivers to 8- or 16-bit PCM and plays it on a wave output device
// through a ring of eight buffers of 8,000 bytes (whole frames: rounded down to the output's
// block align), refilled each time the device hands one back.
//
// Threads: a cPlayer belongs to the thread that constructs it (the host's UI thread). Every
// member must be called on that thread; the wave device reports back through messages posted
// to the control's own window, so that thread must dispatch its messages
// (platform::PumpMessages or platform::RunMessageLoop) for a playback to make progress. Events
// are raised synchronously on that thread, from inside the member or message that detects the
// condition; a handler may call the control's members, but must not destroy the control.
//
// Results: members answer 32-bit codes, 0 for success. Negative codes are the control's own
// (-201 "already playing"); 1..3 are OpenAudioFile's; 5 means the converter could not be set
// up; any other positive code from a member that drives the wave device is that device call's
// result (MMRESULT), unchanged. Failures are reported through the Err event as well where
// noted. Members that do not say otherwise let an unexpected failure through as
// quillon::Error.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quillon/msghook/ISubclass.hpp>
#include <quillon/platform/mmreg.hpp>
#include <quillon/platform/wave/wave.hpp>
#include <quillon/platform/win/win.hpp>
#include <quillon/player/DecoderList.hpp>
#include <quillon/player/PlaybackSource.hpp>
#include <quillon/player/PlayerTypes.hpp>
#include <quillon/stream/cSoundSTRM.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

class cPCM;
class HeardLog;

// The player control. Threads: construct it and call every member on one thread (the host's UI
// thread), which must dispatch its window messages; events are raised on it. Errors: members
// answer 0 or a result code (negative: the control's own; 1..3 OpenAudioFile's; 5 the
// converter; other positive codes the wave device's MMRESULT), report failures through Err where
// they say so, and let an unexpected failure through as quillon::Error.
class QUILLON_API cPlayer : public ISubclass, public cCallback {
 public:
  // Fills the decoder list in search order (see AppendDecoders).
  using DecoderFactory = std::function<void(DecoderList&)>;
  // The DonePlay event: a playback has ended and its device is closed.
  using DonePlayHandler = std::function<void()>;
  // The Err event. The arguments are the control's copies; changes are not read back.
  using ErrHandler = std::function<void(std::string& FunctionName, int32_t& ErrorNumber,
                                        std::string& ErrorDecription)>;
  // The TrackChanged event (an addition): a queued file has begun to be heard. The argument is
  // the path it was queued with (the control's copy; changes are not read back).
  using TrackChangedHandler = std::function<void(std::string& sAudioFile)>;
  // A size in layout units (twips).
  struct ControlSize {
    int32_t Width;  // width
    int32_t Height;  // height
  };

  static constexpr int32_t kBuffers = 8;  // buffers in the ring
  // Bytes of each ring entry; a buffer queued plays as many of them as make whole frames.
  static constexpr int32_t kBufferBytes = 8000;
  // Fixed size of the control, in layout units (twips).
  static constexpr int32_t kControlSize = 512;

  // Creates the control's own window on the calling thread; nothing else is prepared until
  // Init. `makeDecoders` replaces the library's decoder list (hosts with decoders of their
  // own, and tests); the default registers every decoder built into the library.
  cPlayer();
  explicit cPlayer(DecoderFactory makeDecoders);
  // Finishes a running playback (reset, headers unprepared, device and stream closed, no
  // events), detaches every message Init attached and destroys the window.
  ~cPlayer() override;
  cPlayer(const cPlayer&) = delete;
  cPlayer& operator=(const cPlayer&) = delete;

  // ---- Tags: filled by GetID3Tags; empty at creation. Write: stored, read by nobody else ----
  const std::string& Tag_Title() const noexcept { return tagTitle_; }
  void Tag_Title(std::string value) { tagTitle_ = std::move(value); }
  const std::string& Tag_Album() const noexcept { return tagAlbum_; }
  void Tag_Album(std::string value) { tagAlbum_ = std::move(value); }
  const std::string& Tag_Artist() const noexcept { return tagArtist_; }
  void Tag_Artist(std::string value) { tagArtist_ = std::move(value); }
  const std::string& Tag_SongYear() const noexcept { return tagSongYear_; }
  void Tag_SongYear(std::string value) { tagSongYear_ = std::move(value); }
  const std::string& Tag_Genre() const noexcept { return tagGenre_; }
  void Tag_Genre(std::string value) { tagGenre_ = std::move(value); }
  const std::string& Tag_Comment() const noexcept { return tagComment_; }
  void Tag_Comment(std::string value) { tagComment_ = std::move(value); }
  const std::string& Tag_TrackNumber() const noexcept { return tagTrackNumber_; }
  void Tag_TrackNumber(std::string value) { tagTrackNumber_ = std::move(value); }

  // ---- Stream information of the current stream, read afresh on every call ----
  // Each throws Error 91 when there is no current stream (before the first OpenAudioFile, or
  // after one that found no decoder).
  int32_t Info_Bitrate() const;  // as the decoder gives it (bits/s; bytes/s for sndfile)
  int32_t Info_BitsPerSample() const;
  int16_t Info_Channels() const;
  double Info_Duration() const;  // seconds, with fraction
  int32_t Info_Samplerate() const;

  // The text of one of the control's own negative codes (-101, -102, -201, -202); "" for any
  // other value, wave device result codes included. Never throws.
  std::string ErrorTextOut(int32_t lErrNum) const;

  // Pauses the device opened last: 0 and IsPausedOut() true, or the device's result (5 before
  // any device was opened) with the flag unchanged.
  int32_t PlayPause();
  // Resumes it: 0 and IsPausedOut() false, or the device's result with the flag unchanged.
  int32_t PlayUnPause();
  // Set by PlayPause, cleared by PlayUnPause and by each successful start (a playback stopped
  // while paused leaves it set).
  bool IsPausedOut() const noexcept { return paused_; }
  // The done flag: false at creation, true after Init, false from a successful PlayStart
  // until the DonePlay event. Not to be confused with the event of that name.
  bool DonePlay() const noexcept { return done_; }

  // Attaches the control to messages 957, 956, 960 and 959 of its window, in that order, and
  // fills the decoder list. Answers 0. Any failure (the hook refusing an attachment: a second
  // Init gets 0x80040000 + 13082; a decoder that cannot be created) stops it at once, is
  // raised as Err "FunInit:" with the failure's number and description (a std::exception
  // counts as error 5 with its text), and its number is answered; what was done before the
  // failure stays done. After DeInit, Init attaches the control again and keeps the decoders
  // it has (a list that a failed creation left short is made afresh), so that the control
  // plays as a new one would.
  int32_t Init();
  // Finishes a running playback itself (as the destructor does; no events: that playback
  // raises no DonePlay), detaches all four messages and forgets the current stream (the
  // decoders stay). Answers 0. PlayStart is refused until the next Init.
  int32_t DeInit();

  // The address of the first of the audio-out samples: 1,024 zeros right after a start, then
  // a copy of the 4,000 16-bit samples (8,000 bytes, the device's layout: 8- or 16-bit,
  // channels interleaved) of the buffer refilled last, silence past what it played. Valid
  // until the next refill or start.
  // Throws Error 91 before the first start.
  std::intptr_t AudioDataOut() const;

  // Stops playback: resets the device (its buffers come back and are drained as at the end of
  // a file), closes the current stream and drops the converter. Answers the reset's result
  // (raising Err "StopPlayAudio:waveOutReset" when it fails), or 0 when nothing plays. It does
  // not wait: IsPlaying() stays true, and PlayStart answers -201, until the DonePlay event.
  // Once every buffer is back (the device closing or closed) there is nothing to reset, and a
  // PlayStop from a handler of the Err that a PlayStop raised answers 0 at once.
  int32_t PlayStop();

  // Opens sAudioFile (as OpenAudioFile) and starts playing it on output device DeviceIndex
  // (-1 = the wave mapper). lBufferSize is accepted and ignored: buffers are of a fixed size.
  // Answers 0 once the device is open and the buffers are on their way; the playback then
  // runs on the thread's messages and ends with exactly one DonePlay event (unless DeInit or
  // the destructor ends it first). Buffers hold whole frames: 8,000 bytes rounded down to a
  // multiple of the output's block align. A decoder that fails to read while playing (it
  // throws quillon::Error, e.g. 57 for a failed system read) raises Err "WindowProcOut:Read"
  // with that number and description; what is queued plays out and DonePlay follows.
  // Otherwise:
  //   -201    the previous playback has not ended (its DonePlay is still to come), or the
  //           control is not initialised (before Init, after DeInit); nothing is opened
  //   1, 2, 3 OpenAudioFile's results (it raised its Err)
  //   5       Err "InitConversion": the decoder's format cannot be converted
  //   other   the failing device call's result (no event), the device closed again; or,
  //           when the start notices cannot be posted to the control's window, the
  //           thread's last-error code (1 if it has none)
  // An Error thrown by the decoder while opening passes through. The file stays open in its
  // decoder after a failed start.
  int32_t PlayStart(const std::string& sAudioFile, int32_t DeviceIndex = -1,
                    int32_t lBufferSize = 800);

  // Fills the seven tag strings from the current stream's tags, choosing the keys by the last
  // three characters of strFile ("OGG"; "MP3", "APE", "WMA"; any other: no tag is taken).
  // Does not open strFile. Answers 0. Throws Error 91 when there is no current stream (the
  // strings are then empty).
  int32_t GetID3Tags(const std::string& strFile);

  // Closes the current stream and opens strFile in the first decoder whose extension list
  // contains the path's extension (text after its last "."; compared as a substring, case
  // ignored). Answers 0 = opened; 1 = no regular file at that path; 2 = no decoder (no current
  // stream afterwards); 3 = the decoder refused it (it stays the current stream). 1..3 also
  // raise Err with FunctionName "", ErrorNumber 1 and "File doen't exist", "Format not
  // supported" or "Could not open file". An Error thrown by the decoder passes through, the
  // decoder staying current. Opening while a playback runs ends that playback (it drains and
  // raises DonePlay) and makes the new file current.
  int32_t OpenAudioFile(const std::string& strFile);

  // The current stream's read position in whole seconds, halves away from zero; 0 without a
  // stream. It runs ahead of what is heard by the buffered audio (up to about a second).
  int32_t PositionGet() const;
  // Seeks the current stream to lPosition seconds (a value out of range moves nothing). The
  // audio already converted and queued still plays first. Answers 0.
  int32_t PositionSet(int32_t lPosition);

  // "h:mm:ss" for Seconds, hours without leading zeros; negative values are not refused
  // (-1 gives "-1:59:-01"). Never throws.
  std::string GetSecondsAsTimeString(int32_t Seconds) const;

  // Not the done flag: false after Init and again after DonePlay; true while a playback runs
  // and (before Init) at creation.
  bool IsPlaying() const noexcept { return !done_; }

  // Describes device DeviceIndex: output for AUDIOOUT (2), input for any other value. Fills
  // every field of DeviceDetails (empty name, "0", 0, 0 when the query failed) and answers the
  // query's result, e.g. MMSYSERR_BADDEVICEID (2) for an index out of range.
  int32_t GetDetailsDevice(int32_t DeviceIndex, InOut iInOut, AudioDeviceDetails& DeviceDetails);
  // The number of input devices for AUDIOIN (1), of output devices for any other value.
  int32_t NumOfAudioDevices(InOut iInOut) const;

  // ---- Additions: what is heard, seeking to the millisecond, volume ----
  // An addition: the position in the current stream, in seconds with fraction, of the audio
  // being heard now (the device's heard clock placed in the stream, seeks included); it stands
  // still while paused. 0 when nothing plays (before a start, after DonePlay). Never throws.
  double PositionHeard() const;
  // An addition: the address of 8,000 bytes in the device's layout (8- or 16-bit, channels
  // interleaved) that start at the frame being heard now, taken from what the device was
  // handed, so they are right whatever the buffer size; silence where nothing was played (and
  // all of it when nothing plays). The same address at every call; the bytes are refreshed by
  // each call and stay as they are until the next. Never throws.
  std::intptr_t AudioDataHeard() const;
  // An addition: seeks the current stream to `ms` milliseconds and, while a playback runs,
  // drops the audio already queued, so that the new position is heard at once and from
  // exactly its frame (the stream is moved to the whole second before it, and the frames up
  // to the target are decoded and dropped: as exact as the decoder's seek to a whole second,
  // which Monkey's Audio and WMA may miss by a few frames). Without a playback the stream
  // moves to that whole second, as PositionSet does. A value below 0 or beyond the stream's
  // Duration, or a second the decoder refuses, moves nothing. Answers 0; an Error the decoder
  // throws passes through.
  int32_t PositionSetMs(int32_t ms);
  // An addition: the current stream's read position in milliseconds (the target of a
  // PositionSetMs still being reached included); 0 without a stream. An Error the decoder's
  // position throws passes through.
  int32_t PositionGetMs() const;
  // An addition: the output volume, 0 to 100 (100 at creation), kept across playbacks and
  // applied to each device as it opens. 100 leaves the samples as they are, 0 is silence,
  // values between follow a cubic curve (gain (v/100)^3). A change is heard at once.
  int32_t Volume() const noexcept { return volume_; }
  // Throws Error 6 (the value is kept) for a value outside 0..100.
  void Volume(int32_t value);
  // An addition: true silences the output whatever the volume, which is kept for when it is
  // cleared again. False at creation; kept across playbacks.
  bool Mute() const noexcept { return mute_; }
  void Mute(bool value);
  // ---- The queue (an addition): files that follow the playing one without a gap ----
  // Opens strFile as the file to play after the last one queued (or after the playing file),
  // while that one plays; nothing that plays is ended. Answers as OpenAudioFile does (0
  // queued; 1, 2, 3 with the same Err events) and lets an Error thrown by a decoder through;
  // a file that is not queued changes nothing. Each queued file has decoders of its own, so
  // it may be of the same type as the playing one. When the stream being played ends, the
  // next queued file's first frame follows its last frame in the same device buffers when
  // both convert to the same output format (rate, channels, bits); otherwise the device plays
  // out, closes and opens again in the next one's format. Queued before a PlayStart, files
  // follow the file that PlayStart opens. A queued file whose audio cannot be converted is
  // passed over with Err "InitConversion"; a device that does not open again for the next
  // file raises Err "QueueNext:waveOutOpen" (its result code, "") and the playback ends.
  int32_t QueueNext(const std::string& strFile);
  // Drops every queued file whose audio has not reached the device yet (what the device holds
  // plays on, and raises its TrackChanged when heard). Answers 0. The playback then ends, with
  // DonePlay, after the file being played.
  int32_t ClearQueue();

  // ---- Events ----
  // The host's DonePlay and Err handlers (empty: none), called on the control's thread.
  // DonePlay comes once per PlayStart, when the last file of the queue has played (or after
  // PlayStop, which ends the whole queue).
  void SetDonePlayHandler(DonePlayHandler handler) { onDonePlay_ = std::move(handler); }
  void SetErrHandler(ErrHandler handler) { onErr_ = std::move(handler); }
  // The TrackChanged handler (an addition; empty: none). It is called once for each queued
  // file, when the device's heard position passes that file's first frame (noticed at the
  // device's next done notice; at the latest when the device closes). From then on the Info_
  // properties, GetID3Tags, PositionGet, PositionSet, PositionHeard and PositionSetMs refer to
  // that file. Not raised for the file PlayStart opened, nor for files dropped by PlayStop,
  // ClearQueue or OpenAudioFile.
  void SetTrackChangedHandler(TrackChangedHandler handler) { onTrackChanged_ = std::move(handler); }

  // ---- Container ----
  // The control's own window, valid for the control's life: the wave device's callback window.
  platform::HWND hWnd() const noexcept { return hwnd_; }
  // The container asks for a size; the control keeps its fixed 512 x 512 and answers it.
  ControlSize Resize(int32_t width, int32_t height) const noexcept;

  // ---- Window-message entry point (the hook's client interface) ----
  // emrPreprocess: the window's previous procedure sees each message first.
  EMsgResponse MsgResponse() const override { return emrPreprocess; }
  // Accepted and ignored.
  void MsgResponse(EMsgResponse) override {}
  // Passes MM_WOM_DONE (957) and MM_WOM_CLOSE (956) to the engine; answers 0 for every
  // message. A quillon::Error or std::exception raised inside the engine (or by an event
  // handler it called) ends that message's handling and is swallowed, beyond the Err events
  // already raised.
  platform::LRESULT WindowProc(platform::HWND hWnd, platform::UINT iMsg, platform::WPARAM wParam,
                               platform::LPARAM lParam) override;

  // The converter's per-block hook: the player leaves the samples as they are.
  void Samples(int16_t* intSamples, int32_t datalength, int16_t channels) override;

 private:
  using RingSamples = std::array<int16_t, kBufferBytes / 2>;
  // The ring's headers, and their samples in one block: consecutive entries' samples are
  // adjacent in memory, so that a device can take several queued buffers in one piece.
  struct Ring {
    std::array<platform::WAVEHDR, kBuffers> headers;
    std::array<RingSamples, kBuffers> samples;
  };

  int32_t StartWaveOut(int32_t deviceId);
  int32_t OpenDevice(int32_t deviceId);
  void WindowProcOut(platform::UINT iMsg, platform::WPARAM wParam, platform::LPARAM lParam);
  bool OwnDoneNotice(platform::WPARAM wParam);
  bool Refill(uint64_t playback);
  bool ReadFailed(int32_t number, std::string description);
  void HeaderNotQueued();
  void EndPlayback();
  void StopPlayProc();
  int32_t StopPlayAudio();
  void FinishPlayback() noexcept;
  void CloseStartedDevice(int32_t preparedHeaders) noexcept;
  void DetachAll() noexcept;
  void CloseCurrentStreamAndConverter();

  // A file opened for the queue: its own decoders (so that it may share a type with the
  // playing one), the one holding it, and where its first frame lies on the device.
  struct Track {
    std::string path;
    DecoderList decoders;
    cSoundSTRM* stream = nullptr;
    // Device frame (counted as the heard clock counts) of the file's first frame.
    uint64_t startFrame = 0;
    // Its audio waits for the device to be opened again in its format.
    bool awaitsReopen = false;
  };

  bool NextTrack(int32_t deliveredBytes);
  void CheckHeard();
  void MakeHeard(std::unique_ptr<Track> track);
  void DropQueue(bool fedToo) noexcept;
  bool Reopen();
  DecoderList TakeDecoderSet();
  void SpareDecoderSet(DecoderList set) noexcept;
  int32_t OpenIn(DecoderList& decoders, const std::string& strFile, cSoundSTRM*& opened);
  void RaiseTrackChanged(std::string path);

  cSoundSTRM* FindDecoder(const std::string& path) const;
  cSoundInf& CurrentInfo() const;

  // What is heard, seeking to the millisecond, volume (additions).
  int32_t ConvertInto(cPCM& pcm, uint8_t* dest);
  void DropSkippedFrames(cPCM& pcm, uint8_t* scratch);
  void LogWritten(const uint8_t* data, int32_t delivered, uint32_t queued);
  uint64_t HeardFrames() const;
  uint32_t VolumeWord() const;
  void ApplyVolume();

  void RaiseErr(std::string functionName, int32_t number, std::string description);
  void RaiseDonePlay();

  DecoderFactory makeDecoders_;
  platform::HWND hwnd_ = 0;

  // From Init until DeInit: the control receives its window's device notices.
  bool initialised_ = false;
  // The decoder list holds the whole set (a decoder that cannot be created leaves it short).
  bool decodersComplete_ = false;
  bool started_ = false;
  bool done_ = false;
  bool paused_ = false;
  bool feeding_ = false;
  // StopPlayProc is closing the device: every buffer is back.
  bool closing_ = false;
  // PlayStop is resetting the device (an Err handler may call it again).
  bool inStop_ = false;
  // The device has closed and the playback either ends or goes on with a queued file: events
  // raised meanwhile must not let a PlayStart in before its DonePlay.
  bool ending_ = false;
  // A successful close of the playback's device is waiting for its MM_WOM_CLOSE, which names
  // the device closed.
  bool awaitingClose_ = false;
  platform::HWAVEOUT closingHwo_ = 0;
  // Counts playbacks begun and ended: work that raised an event goes on only while the count
  // shows that the host's handler has left the playback as it was.
  uint64_t playback_ = 0;
  // Start notices of this playback still to come.
  int32_t primesPending_ = 0;
  // Device-done messages counted since feeding stopped.
  int32_t drain_ = 0;
  // Headers of this playback that will never come back from the device (a write refused, a
  // refill that failed before its write): each counts as returned for the drain.
  int32_t notQueued_ = 0;
  int32_t ringIndex_ = 0;
  int32_t bufferSize_ = 0;
  uint16_t outputBits_ = 16;
  platform::HWAVEOUT hwo_ = 0;

  // Allocated once, so the headers never move while a device holds them.
  std::unique_ptr<Ring> ring_;
  // The audio-out buffer. It is filled from the most recently refilled entry when
  // AudioDataOut is read rather than at every refill: that entry keeps its samples until it is
  // refilled, by which time it is no longer the most recent, so the copy is the same.
  mutable std::vector<int16_t> audioOut_;
  const RingSamples* lastFilled_ = nullptr;

  DecoderList decoders_;
  cSoundSTRM* current_ = nullptr;
  PlaybackSource source_;
  std::unique_ptr<cPCM> converter_;

  std::string tagTitle_, tagAlbum_, tagArtist_, tagSongYear_, tagGenre_, tagComment_,
      tagTrackNumber_;

  // The queue: files after the one being heard, in order. The first fedCount_ of them have
  // reached the device (or, the last of those, wait for it to open again); the converter reads
  // the last of those, or the current stream when there is none.
  std::deque<std::unique_ptr<Track>> queue_;
  size_t fedCount_ = 0;
  // Decoder sets of files that have played, kept for the next queued files.
  std::vector<DecoderList> spareSets_;
  // The device this playback asked for, for an open in the next file's format.
  int32_t deviceIndex_ = -1;
  platform::WAVEFORMATEX deviceFormat_{};
  // The converter belongs to a queued file whose format needs another open of the device.
  bool reopenPending_ = false;

  DonePlayHandler onDonePlay_;
  ErrHandler onErr_;

  // ---- What is heard, seeking to the millisecond, volume (additions) ----
  // The output's frame size and rate, from the last start.
  uint16_t outputAlign_ = 1;
  uint32_t outputRate_ = 0;
  // The stream frame of the converter's next output frame.
  int64_t nextStreamFrame_ = 0;
  // Converter output still to drop before the next buffer: the way from the whole second a
  // PositionSetMs moved the stream to, to its target (seekTargetMs_).
  int64_t skipFrames_ = 0;
  int32_t seekTargetMs_ = -1;
  // The stream frame a PositionSet moved the stream to, until the converter reads from there
  // (-1: none): the audio it still held from before plays first.
  int64_t jumpFrame_ = -1;
  // Where the stream frames of the buffer being refilled change: at frame pieces_[i].first the
  // stream stands at frame pieces_[i].second.
  // (More than two where queued files begin within the buffer.)
  std::vector<std::pair<int64_t, int64_t>> pieces_ = std::vector<std::pair<int64_t, int64_t>>(2);
  size_t pieceCount_ = 0;
  // What the device was handed since it opened or was reset.
  std::unique_ptr<HeardLog> heard_;
  // The heard clock's last reading (frames) and when it was taken (steady clock, ns; 0: never),
  // from which it runs on while the device can no longer be asked (its close playing out).
  mutable uint64_t lastHeard_ = 0;
  mutable int64_t lastHeardAt_ = 0;
  // AudioDataHeard's bytes: one block for the control's life, so its address never changes.
  mutable std::unique_ptr<std::array<uint8_t, kBufferBytes>> heardOut_;
  int32_t volume_ = 100;
  bool mute_ = false;
  TrackChangedHandler onTrackChanged_;
};

}  // namespace quillon
