#include "run/FileOutput.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "output/CompleteImage.h"
#include "output/CompletePpm.h"
#include "output/PpmWriter.h"
#include "output/SourceTime.h"
#include "run/ResumeProof.h"
#include "win/JoinPath.h"
#include "win/ListedFolder.h"
#include "win/LongPath.h"
#include "win/SystemText.h"
#include "win/Utf16.h"

namespace {

uint64_t Packed(uint32_t width, uint32_t height) { return uint64_t(width) << 32 | height; }

// How every temporary's name ends (EndedTemporaries.h).
const wchar_t kTemporarySuffix[] = L".part";

bool Sheets(const FileNaming& naming) { return naming.clipMode && naming.image.sheet.Tiles() != 0; }

// The file number of an output number: its own, or its sheet's.
uint64_t FileNumber(const FileNaming& naming, uint64_t outputNumber) {
    return Sheets(naming) ? SheetOf(outputNumber, naming.image.sheet) : outputNumber;
}

// The one place an output number becomes a file name.
std::string NameOf(const FileNaming& naming, uint64_t outputNumber, const FrameSource& source) {
    return naming.name.Format(naming.startNumber - 1 + FileNumber(naming, outputNumber), source);
}

// The folder of a file as the command line names it, for the lines that name its records; the
// full form where it names none (a bare name, a drive's current folder) or a root.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':')
        return path.substr(0, slash);
    const std::wstring full = FullPath(ToUtf16(path));
    size_t end = full.find_last_of(L'\\');
    if (end == std::wstring::npos)
        return std::string();
    if (end == 0 || full[end - 1] == L':')
        ++end; // a root keeps its separator
    return ToUtf8(full.substr(0, end));
}

} // namespace

std::string MakeFramePath(const FileNaming& naming, uint64_t outputNumber,
                          const FrameSource& source) {
    if (!naming.clipMode || outputNumber == 0)
        return naming.outputPath;
    if (naming.framesDir.empty())
        return std::string();
    return JoinPath(naming.framesDir, NameOf(naming, outputNumber, source));
}

FileOutput::FileOutput(FileNaming naming, FrameWindow& window, Report& report,
                       std::optional<FolderLook> look)
    : naming_(std::move(naming)), window_(window), report_(report),
      frames_(PpmTarget::Folder(naming_.clipMode ? naming_.framesDir : std::string())),
      single_(PpmTarget::File(naming_.outputPath)), writer_(naming_.image),
      sheets_(Sheets(naming_)
                  ? std::make_unique<ContactSheets>(naming_.image.sheet, naming_.image.width)
                  : nullptr),
      look_(std::move(look)) {
    // With --resume Plan lists the work folder and the frames folder anyway, and looks for
    // temporaries where those listings show one.
    if (!(naming_.clipMode && naming_.resume))
        (naming_.clipMode ? frames_ : single_)
            .RemoveEndedTemporaries(naming_.name, naming_.inputPath);
}

void FileOutput::Planned(uint64_t readJobs) {
    if (naming_.manifest)
        manifest_.Plan(readJobs, clipRate_);
    books_.Planned(readJobs);
    report_.Planned(readJobs);
}

// A lost number is not written: its name is not known. It is named once the run has ended. A
// number notified again has had its chain.
void FileOutput::Image(uint64_t outputNumber, uint32_t width, uint32_t height,
                       const uint8_t* cells) noexcept {
    const OutputBooks::Arrival arrival = books_.Arrived(outputNumber);
    if (arrival == OutputBooks::Arrival::Again)
        return NotifiedAgain(report_, [&] { return Label(outputNumber); });
    if (arrival == OutputBooks::Arrival::Lost) {
        EndChain(window_, report_, false);
        return;
    }
    bool written = false;
    try {
        if (sheets_) {
            written = true; // as a tile: its sheet counts it once written
            const std::optional<WholeSheet> sheet =
                sheets_->Place(outputNumber, width, height, cells, books_.PlannedNumbers());
            if (sheet)
                WriteSheet(*sheet);
            EndChain(window_, report_, written);
            return;
        }
        ImageSize size;
        WriteResult result =
            writer_.Write(Target(outputNumber), Name(outputNumber), width, height, cells, size);
        written = result.complete;
        if (written) {
            written_.fetch_add(1);
            manifest_.Got(outputNumber);
            NoteSize(size);
        } else {
            const std::string system = SystemMessage(result.error);
            NoFile(outputNumber, "cannot write: " + system,
                   "cannot write " + Label(outputNumber) + ": " + system);
        }
    } catch (const std::bad_alloc&) {
        if (sheets_) {
            books_.NoteMissing(outputNumber);
            written = false;
        } else if (!written)
            books_.Unsettled(outputNumber); // the end of the run removes its earlier file
    }
    EndChain(window_, report_, written);
}

void FileOutput::NoteSize(ImageSize size) {
    uint64_t none = 0;
    const uint64_t packed = Packed(size.width, size.height);
    if (!imageSize_.compare_exchange_strong(none, packed) && none != packed)
        mixedSizes_.store(true);
}

void FileOutput::WriteSheet(const WholeSheet& sheet) noexcept {
    const uint64_t first = (sheet.sheet - 1) * naming_.image.sheet.Tiles() + 1;
    try {
        const WriteResult result =
            writer_.WriteAsIs(frames_, Name(first), sheet.size, sheet.cells.data());
        if (result.complete) {
            written_.fetch_add(sheet.images);
            NoteSize(sheet.size);
            if (sheet.images < sheet.expected)
                sheetGaps_.store(true);
            return;
        }
        const std::string system = SystemMessage(result.error);
        books_.NoteMissing(first);
        report_.VerboseProblem(Name(first), "cannot write: " + system);
        firstReason_.Note(first, "cannot write " + Name(first) + ": " + system);
    } catch (const std::bad_alloc&) {
        books_.NoteMissing(first);
    }
}

void FileOutput::MissTile(uint64_t outputNumber) noexcept {
    try {
        const std::optional<WholeSheet> sheet =
            sheets_->Miss(outputNumber, books_.PlannedNumbers());
        if (sheet)
            WriteSheet(*sheet);
    } catch (const std::bad_alloc&) {
    }
}

void FileOutput::LeftOut(uint64_t outputNumber) {
    books_.NoteMissing(outputNumber);
    if (sheets_)
        MissTile(outputNumber);
}

bool FileOutput::Plan(const PlanFacts& plan) {
    frameOf_ = plan.frameOf;
    clipRate_ = plan.clipRate;
    if (!naming_.clipMode)
        return ClearRecordsOfSingle();
    // An empty frames folder names none: no record goes anywhere (not into the drive's root).
    if (naming_.framesDir.empty() || plan.passes == 0)
        return true;
    ResumeRecord mine =
        ProofOf(naming_.clip.value_or(ClipStamp{}), plan, naming_.name.Text(), naming_.startNumber);
    mine.library = naming_.library.value_or(LibraryStamp{});
    mine.output = SettingsLine(naming_.image);
    const bool provable = naming_.resume && naming_.clip && naming_.library;
    // With --resume one listing of the folder serves the whole plan: it names the earlier plans'
    // files to remove, never a name of this plan, and settles most of this plan's names without
    // opening a file.
    const FolderLook look = TakeLook();
    const RecordListing& records = look.records;
    if (records.error != 0)
        return Refuse(ListingCutShort(naming_.framesDir, records.error));
    if (naming_.resume && records.temporaries)
        frames_.RemoveEndedTemporariesInWorkFolder(naming_.inputPath);
    const RecordSort sort = SortRecords(records, mine, provable);
    const std::optional<ListedFolder>& listed = look.files;
    if (listed && !RemoveLeftBehind(sort.inTheWay, mine, *listed))
        return false;
    if (const std::string stays = RemoveRecords(naming_.framesDir, sort.inTheWay); !stays.empty())
        return Refuse(stays);
    mine_ = mine;
    if (!listed)
        return true;
    const ListedFolder& listing = *listed;
    if (listing.MayHoldNameEndingIn(kTemporarySuffix))
        frames_.RemoveEndedTemporariesBeside(naming_.name, naming_.inputPath);
    if (!SortEarlier(plan.passes, sort.same, listing) || !provable)
        return true;
    // Before the first job: from here on every planned name holds this plan's frame or nothing,
    // and nothing stands past them that the earlier record proved.
    if (sort.same)
        RemovePastTheEnd(plan.passes, *sort.same, listing);
    // An earlier record of the same passes is this run's record once it ends where this run
    // does; it keeps the images' size it knows.
    record_ = sort.same ? *sort.same : mine;
    if (sort.same && sort.same->lastNumber == mine.lastNumber)
        return true;
    record_->lastNumber = mine.lastNumber;
    const uint32_t error = WriteResumeRecord(naming_.framesDir, *record_);
    if (error != 0) {
        report_.Problem(
            naming_.framesDir + "\\.raw2ppm\\" + ResumeRecordName(*record_) +
            ": cannot write the record --resume keeps frames by: " + SystemMessage(error));
        record_.reset();
    }
    return true;
}

FolderLook FileOutput::TakeLook() {
    const bool listFiles = naming_.resume;
    if (look_ && look_->files.has_value() == listFiles) {
        FolderLook look = std::move(*look_);
        look_.reset();
        return look;
    }
    return LookAtFolder(naming_.framesDir, listFiles);
}

bool FileOutput::Refuse(const std::string& line) {
    report_.Problem(line);
    return false;
}

bool FileOutput::RemoveLeftBehind(const std::vector<StoredRecord>& records,
                                  const ResumeRecord& mine, const ListedFolder& listing) {
    bool listed = false;
    std::vector<std::string> files;
    for (const StoredRecord& stored : records) {
        if (!stored.record)
            continue;
        if (!listed) {
            // Here a listing cut short, or no folder at all, refuses: an earlier plan's files
            // may stand where it did not look.
            if (listing.Error() != 0)
                return Refuse(naming_.framesDir + ": cannot list the files of an earlier plan: " +
                              SystemMessage(listing.Error()));
            for (const ListedFile& file : listing.Files())
                if ((file.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                    files.push_back(ToUtf8(file.name));
            listed = true;
        }
        for (const std::string& name : LeftBehind(files, *stored.record, mine)) {
            const RemoveResult removed = frames_.RemoveEarlier(name);
            if (removed.remains)
                return Refuse(JoinPath(naming_.framesDir, name) +
                              ": an earlier plan's file could not be removed: " +
                              SystemMessage(removed.error));
        }
    }
    return true;
}

// The output file's folder may hold numbered files and their records: one whose pattern makes
// the file's name would prove this run's image for another plan's frame.
bool FileOutput::ClearRecordsOfSingle() {
    const std::wstring full = LongPath(naming_.outputPath);
    if (full.empty() || IsDevicePath(full))
        return true;
    const std::string folder = FolderOf(naming_.outputPath);
    const RecordListing listing = ReadResumeRecords(folder);
    if (listing.error != 0)
        return Refuse(ListingCutShort(folder, listing.error));
    const std::string name = ToUtf8(full.substr(full.find_last_of(L'\\') + 1));
    const std::string stays = RemoveRecords(folder, RecordsOfName(listing, name));
    return stays.empty() || Refuse(stays);
}

bool FileOutput::SortEarlier(uint64_t passes, const std::optional<ResumeRecord>& earlier,
                             const ListedFolder& listing) {
    keep_.assign(passes, false);
    bool clear = true;
    for (uint64_t k = 0; k < passes; ++k) {
        if (window_.Stopped())
            return false;
        const uint64_t number = k + 1;
        // The frames of one sheet share its file: judged once.
        if (k > 0 && FileNumber(naming_, number) == FileNumber(naming_, number - 1)) {
            keep_[k] = keep_[k - 1];
            continue;
        }
        const ListedFolder::Lookup found = listing.Find(ToUtf16(Name(number)));
        if (found.found == ListedFolder::Found::Absent)
            continue; // nothing to keep or remove
        // The earlier record proves the passes up to its own last number.
        const bool proven = earlier && naming_.startNumber + k <= earlier->lastNumber;
        const std::optional<PpmSize> size =
            proven ? EarlierSize(number, found, *earlier) : std::nullopt;
        // The record knows the size once a run wrote an image; until then the files agree.
        const bool sized =
            size &&
            (earlier->width != 0 ? size->width == earlier->width && size->height == earlier->height
                                 : !keptSize_ || (size->width == keptSize_->width &&
                                                  size->height == keptSize_->height));
        if (sized) {
            keep_[k] = true;
            keptSize_ = size;
        } else if (!RemoveEarlier(number)) {
            clear = false;
        }
    }
    return clear;
}

std::optional<PpmSize> FileOutput::EarlierSize(uint64_t outputNumber,
                                               const ListedFolder::Lookup& found,
                                               const ResumeRecord& earlier) const {
    // A plain file settles by its size once the record knows the images': the tool's files reach
    // their names whole, so the header of one of exactly that size need not be read.
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (naming_.image.format != ImageFormat::Ppm)
        return CompleteImageSize(Path(outputNumber), naming_.image.format);
    if (found.found == ListedFolder::Found::One && earlier.width != 0 &&
        (found.file->attributes & notPlain) == 0) {
        if (found.file->bytes != ppm::FileSize(earlier.width, earlier.height))
            return std::nullopt;
        return PpmSize{earlier.width, earlier.height};
    }
    return CompletePpmSize(Path(outputNumber));
}

void FileOutput::RemovePastTheEnd(uint64_t passes, const ResumeRecord& earlier,
                                  const ListedFolder& listing) {
    const uint64_t last = naming_.startNumber - 1 + passes;
    if (earlier.lastNumber <= last)
        return;
    // A record of the same passes has at most one number per frame of the clip, whatever its
    // text says.
    const uint64_t past = std::min(earlier.lastNumber - last, earlier.frameCount - passes);
    for (uint64_t number = passes + 1; number <= passes + past; ++number) {
        if (listing.Find(ToUtf16(Name(number))).found != ListedFolder::Found::Absent)
            (void)RemoveEarlier(number); // one that stays was reported
    }
}

bool FileOutput::KeepEarlier(uint64_t outputNumber) {
    if (outputNumber == 0 || outputNumber > keep_.size() || !keep_[outputNumber - 1])
        return false;
    ++kept_;
    manifest_.Got(outputNumber);
    books_.KeptNumber(outputNumber); // so that the end of the run leaves its file alone
    report_.FrameDone(true);
    return true;
}

void FileOutput::Failed(uint64_t outputNumber, const ChainFailure& why) noexcept {
    const OutputBooks::Arrival arrival = books_.Arrived(outputNumber);
    if (arrival == OutputBooks::Arrival::Again)
        return NotifiedAgain(report_, [&] { return Label(outputNumber); });
    if (arrival == OutputBooks::Arrival::OnItsWay) {
        try {
            NoFile(outputNumber, Describe(why));
        } catch (const std::bad_alloc&) {
            books_.Unsettled(outputNumber);
        }
        if (sheets_)
            MissTile(outputNumber);
    }
    EndChain(window_, report_, false);
}

void FileOutput::Finish() {
    if (!naming_.clipMode) {
        // A record written meanwhile may prove the file now: it goes (a line when it stays).
        if (written_.load() != 0)
            (void)ClearRecordsOfSingle();
        single_.RemoveWorkFolder();
        return;
    }
    bool recordStands = false; // this run's record, in the work folder
    try {
        std::vector<uint64_t> lost;
        lost.reserve(window_.Slots());
        books_.TakeRemaining([&lost](uint64_t number) { lost.push_back(number); });
        for (uint64_t number : lost) {
            NoFile(number, kLostNumber);
            if (sheets_)
                MissTile(number);
        }
        FinishSheets();
        const bool proof = ClearRecordsAfter();
        // With --resume every planned name was cleared or kept before the first job: what
        // stands past a stop is a frame of this plan.
        if (naming_.resume) {
            if (proof)
                SettleRecord();
            recordStands = proof && record_.has_value();
        } else {
            const uint64_t planned = books_.PlannedNumbers();
            for (uint64_t number = books_.GivenOut() + 1; number <= planned; ++number)
                if (FileNumber(naming_, number) > FileNumber(naming_, books_.GivenOut()))
                    (void)RemoveEarlier(number); // one that stays was reported
        }
        WriteList();
    } catch (const std::bad_alloc&) {
        report_.Problem("out of memory: earlier files may stand under this run's names");
    }
    // This run's record stands in the work folder, which then is not empty: no need to ask.
    if (!recordStands)
        frames_.RemoveWorkFolder();
}

void FileOutput::WriteList() {
    if (!naming_.manifest)
        return;
    const std::string text =
        manifest_.Text([this](uint64_t number) { return Label(number); },
                       [this](uint64_t number) { return naming_.startNumber - 1 + number; });
    const WriteResult result = WriteManifest(*naming_.manifest, text);
    if (!result.complete)
        report_.Problem(*naming_.manifest +
                        ": cannot write the manifest: " + SystemMessage(result.error));
}

bool FileOutput::ClearRecordsAfter() {
    if (!mine_ || written_.load() == 0)
        return record_.has_value();
    const RecordListing listing = ReadResumeRecords(naming_.framesDir);
    if (listing.error != 0) {
        report_.Problem(ListingCutShort(naming_.framesDir, listing.error));
        return false;
    }
    const RecordSort sort = SortRecords(listing, record_ ? *record_ : *mine_, record_.has_value());
    if (const std::string stays = RemoveRecords(naming_.framesDir, sort.inTheWay); !stays.empty())
        report_.Problem(stays);
    return sort.same.has_value();
}

// The sheets still open once every chain has ended: those whose numbers got no job (the numbers
// close up without --resume), black where a frame is missing. A stopped run writes none: frames
// it never started would pass for failed ones, and --resume would keep their black tiles.
void FileOutput::FinishSheets() {
    if (!sheets_)
        return;
    if (window_.Stopped()) {
        sheets_->Drop();
        return;
    }
    for (const WholeSheet& sheet : sheets_->TakeRest(books_.PlannedNumbers()))
        WriteSheet(sheet);
}

void FileOutput::SettleRecord() {
    const uint64_t size = imageSize_.load();
    if (!record_ || size == 0)
        return;
    // A sheet holds a black tile for a frame that failed: a retry must make it again.
    if (sheetGaps_.load()) {
        (void)RemoveResumeRecord(naming_.framesDir, ResumeRecordName(*record_));
        return;
    }
    const uint64_t known = Packed(record_->width, record_->height);
    const uint64_t kept = keptSize_ ? Packed(keptSize_->width, keptSize_->height) : 0;
    const uint64_t expected = known != 0 ? known : kept;
    const bool agree = !mixedSizes_.load() && (expected == 0 || expected == size);
    if (!agree) {
        // This run's images and the kept ones differ: a later run proves none of them.
        (void)RemoveResumeRecord(naming_.framesDir, ResumeRecordName(*record_));
        record_.reset();
        return;
    }
    if (known != 0)
        return;
    const ResumeRecord written = *record_;
    record_->width = uint32_t(size >> 32);
    record_->height = uint32_t(size);
    // Only into the record this run wrote, never one made anew. Without the size the record still
    // proves the files; a later run then checks that they agree.
    (void)UpdateResumeRecord(naming_.framesDir, written, *record_);
}

std::string FileOutput::Where() const {
    return naming_.clipMode ? JoinPath(naming_.framesDir, std::string()) : naming_.outputPath;
}

const PpmTarget& FileOutput::Target(uint64_t outputNumber) const {
    return naming_.clipMode && outputNumber != 0 ? frames_ : single_;
}

std::string FileOutput::Name(uint64_t outputNumber) const {
    if (!naming_.clipMode || outputNumber == 0)
        return std::string();
    return NameOf(naming_, outputNumber, SourceOf(outputNumber));
}

FrameSource FileOutput::SourceOf(uint64_t outputNumber) const {
    FrameSource source;
    if (!frameOf_ || outputNumber == 0 ||
        !(naming_.name.CarriesFrame() || naming_.name.CarriesTime()))
        return source;
    source.frame = frameOf_(outputNumber - 1);
    if (clipRate_)
        source.milliseconds = MillisecondsOf(source.frame, *clipRate_);
    return source;
}

std::string FileOutput::Label(uint64_t outputNumber) const {
    if (sheets_)
        return NameOf(naming_, outputNumber, SourceOf(outputNumber)) + " tile " +
               std::to_string((outputNumber - 1) % naming_.image.sheet.Tiles() + 1);
    return naming_.clipMode ? NameOf(naming_, outputNumber, SourceOf(outputNumber))
                            : naming_.outputPath;
}

void FileOutput::Skipped(uint64_t frameIndex, const ChainFailure& why) {
    SaySkipped(report_, frameIndex, why);
    firstReason_.Note(books_.GivenOut() + 1,
                      "source frame " + std::to_string(frameIndex) + ": " + Describe(why));
}

void FileOutput::NoFile(uint64_t outputNumber, const std::string& why, const std::string& line) {
    books_.NoteMissing(outputNumber);
    report_.VerboseProblem(Label(outputNumber), why);
    firstReason_.Note(outputNumber, line.empty() ? Label(outputNumber) + ": " + why : line);
    if (naming_.clipMode)
        (void)RemoveEarlier(outputNumber); // one that stays was reported
}

bool FileOutput::RemoveEarlier(uint64_t outputNumber) {
    const RemoveResult removed = frames_.RemoveEarlier(Name(outputNumber));
    if (!removed.remains)
        return true;
    report_.Problem(Path(outputNumber) +
                    ": an earlier file stands under this frame's name and could not be "
                    "removed: " +
                    SystemMessage(removed.error));
    return false;
}
