/*
 * Checks how image resources are written to JSON, read back and refused. The fixture registers a
 * provider type of the tests' own and collects the errors that decoding reports; its helpers go
 * from a resource to a JSON value, from JSON text to a resource, or through bytes and back. Tests
 * on the written form compare values, those on reading look into the resource's storage, and those
 * on failure look at the error's type or text. The registry and the report handler are global, so
 * the fixture sets both up before a test and clears them after it.
 */
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Images/ImageProviderTypes.hpp"
#include "KolvaneKit/Images/ImageResource.hpp"
#include "KolvaneKit/Images/ImageResourceError.hpp"
#include "Platform/AppKit/Image+Codec.hpp"
#include "Platform/Foundation/DecodingError.hpp"
#include "support/CraftedImages.hpp"
#include "support/ImageFixtures.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace kolvane {
namespace {

namespace fixtures = test::fixtures;

// A provider of the tests' own: its data is its name.
class NamedProvider final : public ImageProvider {
  public:
    // className() writes this name into the JSON and TearDown() unregisters the type by it, so the
    // two must stay the same text.
    static constexpr std::string_view kClassName = "TestNamedProvider";
    // The reverse of encodedData(): the bytes of "app-icon" give back a provider of that name.
    // Null for empty data makes the decoder fail, which the registration test relies on.
    static std::shared_ptr<NamedProvider> make(const Bytes& data) {
        if (data.empty()) return nullptr; // no name: not one of ours
        return std::make_shared<NamedProvider>(std::string(data.begin(), data.end()));
    }
    explicit NamedProvider(std::string name) : name(std::move(name)) {}

    std::string cacheKey() const override { return name; }
    std::optional<Image> makeImage() const override { return std::nullopt; }
    std::string className() const override { return std::string(kClassName); }
    Expected<Bytes> encodedData() const override {
        // This one name makes encoding fail, to show that the error comes out of encodeJSON() with
        // its text unchanged.
        if (name == "unencodable") return std::unexpected(makeError("test", 7, "cannot encode"));
        return Bytes(name.begin(), name.end());
    }

    std::string name;
};

// A provider whose type nobody registered.
class StrayProvider final : public ImageProvider {
  public:
    std::string cacheKey() const override { return "stray"; }
    std::optional<Image> makeImage() const override { return std::nullopt; }
    std::string className() const override { return "TestStrayProvider"; }
    // Three bytes, which the expected message counts as "data: 3 bytes".
    Expected<Bytes> encodedData() const override { return Bytes{1, 2, 3}; }
};

class ImageResourceTest : public testing::Test {
  protected:
    void SetUp() override {
        ImageProviderTypes::add<NamedProvider>();
        // The handler holds this fixture by its address, so TearDown() must remove it before the
        // fixture goes. Reports of other kinds are ignored.
        Reporting::setHandler([this](const Reporting::Kind& kind) {
            if (const auto* report = std::get_if<Reporting::ErrorReport>(&kind))
                reported.push_back(report->error.localizedDescription());
        });
    }
    void TearDown() override {
        Reporting::setHandler(nullptr);
        ImageProviderTypes::remove(NamedProvider::kClassName);
    }

    // A bad text fails the test and gives a default value, so the caller does not read a missing
    // result.
    static Value json(std::string_view text) {
        auto value = Value::fromJSON(text);
        EXPECT_TRUE(value) << text;
        return value ? *value : Value();
    }
    // Parses the encoded bytes again, so that the comparison is between values and spacing plays
    // no part.
    static Value written(const ImageResource& resource) {
        auto bytes = encodeJSON(resource);
        EXPECT_TRUE(bytes);
        if (!bytes) return Value();
        return json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    static Expected<ImageResource> read(std::string_view text) {
        auto value = json(text);
        return ImageResource::decode(ValueReader(value));
    }
    // An encoding error is passed on like a decoding one, so an empty result alone does not tell
    // which half failed.
    static Expected<ImageResource> readBack(const ImageResource& resource) {
        auto bytes = encodeJSON(resource);
        if (!bytes) return std::unexpected(bytes.error());
        return decodeImageResource(*bytes);
    }

    Image png() const { return *imageWithData(fixtures::bytes(fixtures::kPNG)); }

    std::vector<std::string> reported;
};

// Built before any test runs and read unchecked, so the text must stay a valid URL.
const URL kLink = *URL::parse("https://example.com/icon.png");

TEST_F(ImageResourceTest, AURLResourceWithoutExtrasWritesItsFourKeys) {
    // A missing transition is written as null and an empty transform list as [], but a missing
    // placeholder gets no key.
    EXPECT_EQ(written(ImageResource::url(kLink)),
              json(R"({"type": "url", "link": "https://example.com/icon.png", "transforms": [], "transition": null})"));
}

TEST_F(ImageResourceTest, TransformsAndTransitionsWriteTheirOwnForms) {
    auto resource = ImageResource::url(
        kLink,
        {ImageTransform(ImageTransform::Circle{}), ImageTransform(ImageTransform::RoundedCorners{4.5}),
         ImageTransform(ImageTransform::Resize{32, 16}),
         ImageTransform(ImageTransform::FaviconFallbackResolver{"globe", "example.com"})},
        std::nullopt, ImageTransition::fadeIn(0.25));
    // Resize{32, 16} becomes the list [32, 16]. Key names are part of the form and are compared
    // exactly, placheholderImageName included, so another spelling would fail here.
    EXPECT_EQ(written(resource), json(R"({"type": "url", "link": "https://example.com/icon.png",
        "transforms": [{"type": "makeCircle"}, {"type": "roundCorners", "cornerRadius": 4.5},
                       {"type": "resize", "size": [32, 16]},
                       {"type": "resolveFaviconFallback", "placheholderImageName": "globe", "host": "example.com"}],
        "transition": {"fadeInDuration": 0.25}})"));
}

TEST_F(ImageResourceTest, EveryKindReadsBackAsWritten) {
    URLRequest request(URL::parse("https://example.com/api/icon"));
    request.setHTTPMethod("POST");
    request.setValue("Bearer x", "Authorization");
    const std::vector<ImageTransform> transforms{ImageTransform(ImageTransform::Resize{10, 20}),
                                                 ImageTransform(ImageTransform::Circle{})};

    auto resource = readBack(ImageResource::url(kLink, transforms, png(), ImageTransition::fadeIn(1)));
    ASSERT_TRUE(resource) << resource.error()->localizedDescription();
    const auto& url = std::get<ImageResource::URLSource>(resource->storage());
    EXPECT_EQ(url.link, kLink);
    EXPECT_EQ(url.transforms, transforms);
    EXPECT_EQ(url.transition, ImageTransition::fadeIn(1));
    ASSERT_TRUE(url.placeholder);
    // The placeholder went in as PNG and is encoded anew on the way, so its type changes.
    EXPECT_EQ(url.placeholder->typeIdentifier(), "public.tiff") << "a placeholder travels as TIFF";

    resource = readBack(ImageResource::urlRequest(request, transforms));
    ASSERT_TRUE(resource) << resource.error()->localizedDescription();
    const auto& requested = std::get<ImageResource::URLRequestSource>(resource->storage());
    EXPECT_EQ(requested.request.url(), request.url());
    EXPECT_EQ(requested.request.httpMethod(), "POST");
    // The header was set as "Authorization": looking it up ignores case.
    EXPECT_EQ(requested.request.value("authorization"), "Bearer x");
    EXPECT_EQ(requested.transforms, transforms);
    EXPECT_FALSE(requested.placeholder);
    EXPECT_FALSE(requested.transition);

    for (auto data : {fixtures::bytes(fixtures::kPNG), fixtures::bytes(fixtures::kJPEG),
                      fixtures::bytes(fixtures::kGIF), fixtures::bytes(fixtures::kTIFF)}) {
        // PNG, JPEG, GIF and TIFF input alike come back as TIFF.
        resource = readBack(ImageResource::image(*imageWithData(data)));
        ASSERT_TRUE(resource) << resource.error()->localizedDescription();
        EXPECT_EQ(std::get<Image>(resource->storage()).typeIdentifier(), "public.tiff");
    }

    // Just the class name and the data travel; decoding finds the registered type by the name and
    // lets it build a new provider, here one whose key is "app-icon" again.
    resource = readBack(ImageResource::imageProvider(std::make_shared<NamedProvider>("app-icon")));
    ASSERT_TRUE(resource) << resource.error()->localizedDescription();
    auto provider = std::get<std::shared_ptr<ImageProvider>>(resource->storage());
    EXPECT_EQ(provider->cacheKey(), "app-icon");

    // The first argument is the light side, the second the dark one. So the outer light side is a
    // theme of a URL and an image, and the outer dark side is the provider.
    auto nested =
        ImageResource::themedImage(ImageResource::themedImage(ImageResource::url(kLink), ImageResource::image(png())),
                                   ImageResource::imageProvider(std::make_shared<NamedProvider>("dark")));
    resource = readBack(nested);
    ASSERT_TRUE(resource) << resource.error()->localizedDescription();
    const auto& themed = std::get<ImageResource::Themed>(resource->storage());
    ASSERT_EQ(themed.light->type(), ImageResource::ResourceType::themed);
    const auto& inner = std::get<ImageResource::Themed>(themed.light->storage());
    EXPECT_EQ(inner.light->type(), ImageResource::ResourceType::url);
    EXPECT_EQ(inner.dark->type(), ImageResource::ResourceType::image);
    EXPECT_EQ(themed.dark->type(), ImageResource::ResourceType::provider);
    EXPECT_TRUE(reported.empty());
}

TEST_F(ImageResourceTest, OptionalKeysReadAsNoneWhateverTheyHold) {
    // Holds the required keys, so the extra in each case is the one thing that can go wrong.
    const std::string link = R"("link": "https://example.com/icon.png", "transforms": [])";
    const std::string cases[] = {
        "",
        R"(, "transition": null)",
        R"(, "transition": {"fadeIn": 1})",
        R"(, "transition": "slow")",
        R"(, "placeholder": null)",
        R"(, "placeholder": "%%% not base64 %%%")",
        R"(, "placeholder": "bm90IGFuIGltYWdl")",
        R"(, "placeholder": 12)",
    };
    // An extra that adds a key brings its own leading comma. A wrong type, a null or data that
    // makes no image reads as none instead of failing the resource.
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra);
        auto resource = read(R"({"type": "url", )" + link + extra + "}");
        ASSERT_TRUE(resource) << resource.error()->localizedDescription();
        const auto& url = std::get<ImageResource::URLSource>(resource->storage());
        EXPECT_FALSE(url.transition);
        EXPECT_FALSE(url.placeholder);
    }
}

TEST_F(ImageResourceTest, RequiredKeysAndTypesFailWithTheirDecodingErrors) {
    struct Case {
        const char* name;
        std::string json;
        DecodingError::Kind kind;
    };
    // An absent key gives keyNotFound, and a null where data is needed gives valueNotFound. A
    // value of another JSON type gives typeMismatch, while one of the right type with unusable
    // content, such as the kind "video" or a size of three numbers, gives dataCorrupted.
    const Case cases[] = {
        {"no type", R"({"link": "https://example.com"})", DecodingError::Kind::keyNotFound},
        {"unknown type", R"({"type": "video"})", DecodingError::Kind::dataCorrupted},
        {"type not a text", R"({"type": 3})", DecodingError::Kind::typeMismatch},
        {"url without transforms", R"({"type": "url", "link": "https://example.com"})",
         DecodingError::Kind::keyNotFound},
        {"url without link", R"({"type": "url", "transforms": []})", DecodingError::Kind::keyNotFound},
        {"a request resource ignores link",
         R"({"type": "urlRequest", "link": "https://example.com", "transforms": []})",
         DecodingError::Kind::keyNotFound},
        {"transform without its key", R"({"type": "url", "link": "https://a.com", "transforms": [{"type": "resize"}]})",
         DecodingError::Kind::keyNotFound},
        {"size of three numbers",
         R"({"type": "url", "link": "https://a.com", "transforms": [{"type": "resize", "size": [1, 2, 3]}]})",
         DecodingError::Kind::dataCorrupted},
        {"unknown transform", R"({"type": "url", "link": "https://a.com", "transforms": [{"type": "blur"}]})",
         DecodingError::Kind::dataCorrupted},
        {"image data null", R"({"type": "image", "data": null})", DecodingError::Kind::valueNotFound},
        {"provider without data", R"({"type": "provider", "provider": {"className": "TestNamedProvider"}})",
         DecodingError::Kind::keyNotFound},
        {"themed without dark", R"({"type": "themed", "lightResource": {"type": "url", "link": "https://a.com",
         "transforms": []}})",
         DecodingError::Kind::keyNotFound},
        {"not an object", R"(["url"])", DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto resource = read(c.json);
        // ASSERT, because error() may be called only on a failed result.
        ASSERT_FALSE(resource);
        // Errors come as a pointer to a base type; the cast gives null if another type of error
        // was raised, and the message then shows which.
        auto decoding = std::dynamic_pointer_cast<const DecodingError>(resource.error());
        ASSERT_TRUE(decoding) << resource.error()->localizedDescription();
        EXPECT_EQ(decoding->kind(), c.kind) << decoding->description();
    }
}

TEST_F(ImageResourceTest, ImageBytesThatMakeNoImageFailAsInvalidData) {
    auto resource = read(R"({"type": "image", "data": "bm90IGFuIGltYWdl"})");
    ASSERT_FALSE(resource);
    auto error = std::dynamic_pointer_cast<const ImageResourceError>(resource.error());
    ASSERT_TRUE(error) << resource.error()->localizedDescription();
    EXPECT_EQ(error->kind(), ImageResourceError::Kind::invalidData);

    // An image without a TIFF form writes null, and so cannot be read back.
    auto broken = ImageResource::image(Image(Bytes{1, 2, 3}, "public.png"));
    EXPECT_EQ(written(broken), json(R"({"type": "image", "data": null})"));
    EXPECT_FALSE(readBack(broken));
}

// A small JSON whose image claims 20000 x 20000 pixels (a whole, valid PNG of
// about 220 KB) is refused from the image's header: as "image" data with its
// own error, as a placeholder by reading as none, at once and without the
// 1.6 GB that decoding would take.
TEST_F(ImageResourceTest, AnImageBeyondThePixelCeilingIsRefusedFromItsHeader) {
    const Value png(test::images::blackPNG(20000, 20000));
    const auto image = Value(ValueMap{{"type", Value("image")}, {"data", png}}).toJSON();
    const auto withPlaceholder = Value(ValueMap{{"type", Value("url")},
                                                {"link", Value("https://example.com/icon.png")},
                                                {"transforms", Value(ValueList{})},
                                                {"placeholder", png}})
                                     .toJSON();
    // On Linux ru_maxrss counts KiB, so this gives MiB. It is the peak of the whole process and
    // never falls: the difference below shows only growth beyond earlier peaks.
    auto peakMiB = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss / 1024;
    };
    // Taken after both texts are built, so the memory for making the PNG is not counted against
    // decoding.
    const long peakBefore = peakMiB();
    const auto start = std::chrono::steady_clock::now();

    auto refused = read(image);
    ASSERT_FALSE(refused);
    auto error = std::dynamic_pointer_cast<const ImageResourceError>(refused.error());
    ASSERT_TRUE(error) << refused.error()->localizedDescription();
    EXPECT_EQ(error->kind(), ImageResourceError::Kind::tooLarge);
    // 20000 * 20000 is 400000000 pixels, eight times the ceiling of 50000000. The text names the
    // size that the header claims, not one measured from decoded pixels.
    EXPECT_EQ(error->localizedDescription(),
              "The image is too large: 20000 × 20000 pixels, more than the 50000000 pixels that an image may have");
    EXPECT_EQ(error->domain(), "KolvaneKit.ImageResourceError");
    EXPECT_EQ(error->code(), 2);

    auto resource = read(withPlaceholder);
    ASSERT_TRUE(resource) << resource.error()->localizedDescription();
    EXPECT_FALSE(std::get<ImageResource::URLSource>(resource->storage()).placeholder);

    // Loose bounds: decoding took seconds and over a gigabyte.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_LT(peakMiB() - peakBefore, 64);
}

TEST_F(ImageResourceTest, AProviderThatIsNotRegisteredFailsAndIsReportedOnce) {
    const std::string expected =
        "Unable to decode ImageProviderCoder(className: \"TestStrayProvider\", data: 3 bytes). "
        "Ensure the class name is added to ImageProviderTypes array.";
    // Writing needs no registration, so the bytes are made and it is the reading half that fails.
    auto resource = readBack(ImageResource::imageProvider(std::make_shared<StrayProvider>()));
    ASSERT_FALSE(resource);
    EXPECT_EQ(resource.error()->localizedDescription(), expected);
    EXPECT_TRUE(std::dynamic_pointer_cast<const KolvaneError>(resource.error()));
    EXPECT_EQ(reported, std::vector<std::string>{expected});

    // A registered type whose factory refuses the data fails the same way, inside a theme too.
    reported.clear();
    // The light side is good, so the failure comes from the dark one: the type is found by its
    // name, but make() returns null for 0 bytes of data.
    resource = read(R"({"type": "themed", "lightResource": {"type": "url", "link": "https://a.com", "transforms": []},
        "darkResource": {"type": "provider", "provider": {"className": "TestNamedProvider", "data": ""}}})");
    ASSERT_FALSE(resource);
    EXPECT_EQ(resource.error()->localizedDescription(),
              "Unable to decode ImageProviderCoder(className: \"TestNamedProvider\", data: 0 bytes). "
              "Ensure the class name is added to ImageProviderTypes array.");
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(ImageResourceTest, WritingFailsWhenAProviderCannotEncode) {
    // The failing provider sits on the dark side of a theme, so its error has to pass up through
    // the outer resource.
    auto resource = ImageResource::themedImage(
        ImageResource::url(kLink), ImageResource::imageProvider(std::make_shared<NamedProvider>("unencodable")));
    auto bytes = encodeJSON(resource);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error()->localizedDescription(), "cannot encode");

    auto infinite = ImageResource::url(
        kLink, {ImageTransform(ImageTransform::RoundedCorners{std::numeric_limits<double>::infinity()})});
    EXPECT_FALSE(encodeJSON(infinite)) << "JSON holds no infinite number";
}

TEST_F(ImageResourceTest, ResourcesCompareAndHashByKindAlone) {
    auto first = ImageResource::image(png());
    auto second = ImageResource::image(*imageWithData(fixtures::bytes(fixtures::kGIF)));
    auto url = ImageResource::url(kLink);
    auto otherURL = ImageResource::url(*URL::parse("https://example.org/"), {ImageTransform(ImageTransform::Circle{})});
    // Different links and transforms still compare equal, because == looks at the kind alone; it
    // cannot show whether content survived, so compare the storage for that.
    EXPECT_EQ(first, second);
    EXPECT_EQ(url, otherURL);
    EXPECT_NE(first, url);
    // Equal values must have equal hashes, or a hash set could keep both.
    EXPECT_EQ(std::hash<ImageResource>{}(url), std::hash<ImageResource>{}(otherURL));
    // Two images and two URLs go in, and one of each kind stays.
    std::unordered_set<ImageResource> kinds{first, second, url, otherURL};
    EXPECT_EQ(kinds.size(), 2u);
    EXPECT_EQ(asImageResource(png()).type(), ImageResource::ResourceType::image);
}

} // namespace
} // namespace kolvane
