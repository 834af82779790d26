// The live view's HTTP server: the page, the JSON API, the frame endpoints and the checks in
// front of them. Every handler runs on the thread of its connection (see HttpServer).
#include "tools/liveview/LiveServer.h"

#include <malloc.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/liveview/Assets.h"
#include "tools/liveview/CameraService.h"
#include "tools/liveview/FrameHub.h"
#include "tools/liveview/HttpServer.h"
#include "tools/liveview/Security.h"
#include "tools/standin_host/PropertyJson.h"

namespace liveview {

namespace {

using nlohmann::json;
using Kind = ServiceError::Kind;

constexpr std::size_t kTokenBytes = 24;
// File descriptors kept from connections for recordings, the camera and the rest of brcam.
constexpr std::size_t kReservedDescriptors = 32;
// Allocations from this size up get pages of their own, returned when freed.
constexpr int kMappedAllocation = 256 * 1024;
constexpr std::size_t kLongestShownPath = 200;
constexpr std::chrono::milliseconds kWaitSlice{250};  // how often a waiting request looks up
constexpr int kDefaultWaitMs = 2000;
constexpr int kLongestWaitMs = 10000;
constexpr const char* kBoundary = "brcamframe";

// The page's own files: the only answers given without the token, as they hold nothing of the
// camera's.
struct PageFile {
    const char* path;
    const char* body;
    const char* type;
};
const PageFile kPageFiles[] = {{"/", kIndexHtml, "text/html; charset=utf-8"},
                               {"/app.js", kAppJs, "text/javascript; charset=utf-8"},
                               {"/style.css", kStyleCss, "text/css; charset=utf-8"}};

bool IsPageFile(const httplib::Request& req) {
    if (req.method != "GET" && req.method != "HEAD") return false;
    for (const PageFile& file : kPageFiles) {
        if (req.path == file.path) return true;
    }
    return false;
}

json PropertyJson(const standin::PropertyInfo& info) { return standin::PropertyJson<json>(info); }

json RegionJson(const standin::RegionState& r) {
    return {{"x", r.region.x},
            {"y", r.region.y},
            {"width", r.region.width},
            {"height", r.region.height},
            {"binning", r.binning},
            {"sensorWidth", r.sensorWidth},
            {"sensorHeight", r.sensorHeight},
            {"full", r.full},
            {"settable", r.settable}};
}

json RecordingJson(const RecordingInfo& r) {
    return {{"active", r.active},
            {"file", r.file},
            // By the names of brcam's JSON: frames in the file, lost, not written.
            {"frames",
             {{"taken", r.frames.taken},
              {"written", r.frames.written},
              {"lost", r.frames.lost},
              {"notWritten", r.frames.notWritten}}},
            {"framesWritten", r.frames.written},  // the old name, kept for scripts
            {"targetFrames", r.targetFrames},
            {"targetSeconds", r.targetSeconds},
            {"error", r.error}};
}

json TimelapseJson(const TimelapseInfo& t) {
    return {
        {"active", t.active},
        {"file", t.file},
        {"intervalSeconds", t.intervalSeconds},
        {"timePoints",
         {{"scheduled", t.count},
          {"passed", t.counts.points},
          {"taken", t.counts.taken},
          {"late", t.counts.late},
          {"skipped", t.counts.skipped}}},
        {"scheduleErrorMs", {{"median", t.counts.medianErrorMs}, {"worst", t.counts.worstErrorMs}}},
        {"framesWritten", t.framesWritten},
        {"nextInSeconds", t.nextInSeconds},
        {"error", t.error}};
}

json StatusJson(const LiveStatus& s, const std::string& label) {
    return {{"camera", label},
            {"live", s.live},
            {"endedByCamera", s.endedByCamera},
            {"endReason", s.endReason.empty() ? json(nullptr) : json(s.endReason)},
            {"cameraFps", s.cameraFps},
            // The run's counts by the names brcam's JSON and Python use.
            {"frames",
             {{"taken", s.framesOffered},
              {"received", s.framesReceived},
              {"lost", s.framesLost},
              {"queueFullEvents", s.queueFullEvents}}},
            // The old names of two of them, kept for scripts that read them.
            {"framesOffered", s.framesOffered},
            {"framesLost", s.framesLost},
            {"queueFullEvents", s.queueFullEvents},
            {"latestFrame", s.latestFrame},
            {"jpegMs", s.jpegMs >= 0.0 ? json(s.jpegMs) : json(nullptr)},
            {"width", s.width},
            {"height", s.height},
            {"bytesPerPixel", s.bytesPerPixel},
            {"recording", RecordingJson(s.recording)},
            {"timelapse", TimelapseJson(s.timelapse)}};
}

// Bytes that are not UTF-8 (a client's path or query echoed in a message) become U+FFFD, so
// that every answer is valid JSON and the dump never throws.
void SendJson(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message, int code = 0) {
    json body = {{"error", message}, {"code", code ? json(code) : json(nullptr)}};
    SendJson(res, body, status);
}

int StatusFor(Kind kind) {
    switch (kind) {
        case Kind::BadRequest:
            return 400;
        case Kind::NotFound:
            return 404;
        case Kind::ReadOnly:
        case Kind::Busy:
            return 409;
        case Kind::Refused:
            return 422;
        case Kind::Unavailable:
            return 501;
        case Kind::Overloaded:
            return 503;
        case Kind::Failed:
            break;
    }
    return 500;
}

void SendServiceError(httplib::Response& res, const ServiceError& e) {
    json body = {{"error", e.what()}, {"code", e.deviceCode ? json(e.deviceCode) : json(nullptr)}};
    if (e.property) body["property"] = PropertyJson(*e.property);
    if (!e.refusals.empty()) {
        body["refusals"] = json::array();
        for (const standin::SettingsRefusal& r : e.refusals) {
            body["refusals"].push_back(
                {{"name", r.name},
                 {"value", r.value},
                 {"message", r.message},
                 {"code", r.code ? json(r.code) : json(nullptr)},
                 {"text", r.deviceText.empty() ? json(nullptr) : json(r.deviceText)}});
        }
    }
    SendJson(res, body, StatusFor(e.kind));
}

void SetFrameHeaders(httplib::Response& res, const HubFrame& frame) {
    res.set_header("X-Frame-Number", std::to_string(frame.number));
    res.set_header("X-Image-Number", std::to_string(frame.image.number));
    res.set_header("X-Frame-Width", std::to_string(frame.image.width));
    res.set_header("X-Frame-Height", std::to_string(frame.image.height));
    res.set_header("X-Frame-Bytes-Per-Pixel", std::to_string(frame.image.bytesPerPixel));
}

// A whole non-negative number from a query parameter; `fallback` when it is absent.
std::uint64_t NumberParam(const httplib::Request& req, const char* name, std::uint64_t fallback) {
    if (!req.has_param(name)) return fallback;
    const std::string text = req.get_param_value(name);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || text[0] == '-') {
        throw ServiceError(Kind::BadRequest, std::string("\"") + name +
                                                 "\" needs a whole number, not \"" + text + "\"");
    }
    return value;
}

json ParseBody(const httplib::Request& req) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        throw ServiceError(Kind::BadRequest, "the request body must be a JSON object");
    }
    return body;
}

// The value of a JSON field as the device takes it: text; a number is written exactly as it
// came (the shortest text that reads back as the same number).
std::string ValueText(const json& value) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_number()) {
        text = value.dump();
    } else {
        throw ServiceError(Kind::BadRequest, "\"value\" must be text or a number");
    }
    if (text.find('\0') != std::string::npos) {
        throw ServiceError(Kind::BadRequest, "\"value\" may not hold a NUL character");
    }
    return text;
}

// The property a path names; refused when it holds a NUL, which the device would take as the
// end of another property's name.
std::string PropertyName(const httplib::Request& req) {
    const std::string name = req.matches[1];
    if (name.find('\0') != std::string::npos) {
        throw ServiceError(Kind::BadRequest, "a property name may not hold a NUL character");
    }
    return name;
}

// The request's path as a message shows it: at most kLongestShownPath bytes.
std::string ShownPath(const httplib::Request& req) {
    std::string path = req.path.substr(0, kLongestShownPath);
    if (path.size() < req.path.size()) path += "...";
    return path;
}

// A clear text for the statuses the HTTP library answers on its own.
std::string LibraryErrorText(const httplib::Request& req, int status) {
    switch (status) {
        case 400:
            return "the request is malformed: its first line, a header or its body";
        case 404:
            return req.method.empty()
                       ? std::string("nothing here")
                       : "nothing answers " + req.method + " " + ShownPath(req) + " here";
        case 414:
            return "the request's address is too long";
        default:
            return "the request failed (HTTP " + std::to_string(status) + ")";
    }
}

unsigned UnsignedField(const json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_number_integer() || it->get<long long>() < 0 ||
        it->get<long long>() > 0xffffffffLL) {
        throw ServiceError(Kind::BadRequest,
                           std::string("\"") + name + "\" must be a whole number of 0 or more");
    }
    return static_cast<unsigned>(it->get<long long>());
}

class LiveServer {
public:
    LiveServer(CameraService& service, FrameHub& hub, std::string token)
        : service(service), hub(hub), token(std::move(token)) {}

    // The port the server is bound to, which the Host header must name. Before listening.
    void SetPort(int bound) { port = bound; }

    // Sets up `server` fully: its transport and headers, the guard, the error answers and every
    // route. Main thread, before listening.
    void Configure(HttpServer& server) {
        ConfigureTransport(server);
        AddPageRoutes(server);
        AddPropertyRoutes(server);
        AddSettingsRoutes(server);
        AddLiveRoutes(server);
        AddFrameRoutes(server);
        AddFileRoutes(server);
    }

private:
    // Limits, socket options, the headers of every answer, the guard before routing and the
    // JSON answers for errors and exceptions. Connections, their threads and their time limits
    // are HttpServer's.
    void ConfigureTransport(HttpServer& server) {
        // The library's default adds SO_REUSEPORT, with which a second server binds the same port
        // and the kernel splits the browsers' connections between the two. A busy port must
        // fail instead; SO_REUSEADDR only lets a restart bind while old connections linger.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
#ifdef _WIN32
            setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                       sizeof yes);
#else
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
        });
        server.set_default_headers({
            {"Cache-Control", "no-store"},
            // Answers are whole: a Range header is ignored (see HttpServer).
            {"Accept-Ranges", "none"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            // Frames, status and files are for this page only, not for an <img> elsewhere.
            {"Cross-Origin-Resource-Policy", "same-origin"},
            {"Content-Security-Policy",
             "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'; "
             "form-action 'none'; base-uri 'none'"},
        });
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return Guard(req, res);
        });
        // Neither handler may throw: the library calls them outside its own catch.
        server.set_error_handler(httplib::Server::HandlerWithResponse(
            [&server](const httplib::Request& req, httplib::Response& res) {
                if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                try {
                    const std::string allowed =
                        res.status == 404 ? server.AllowedMethods(req.path) : "";
                    if (!allowed.empty()) {
                        res.set_header("Allow", allowed);
                        SendError(
                            res, 405,
                            req.method + " " + ShownPath(req) + " is refused: it takes " + allowed);
                    } else {
                        SendError(res, res.status, LibraryErrorText(req, res.status));
                    }
                } catch (...) {
                    res.set_content("{\"error\":\"the request failed\",\"code\":null}",
                                    "application/json");
                }
                return httplib::Server::HandlerResponse::Handled;
            }));
        server.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
                try {
                    try {
                        std::rethrow_exception(failure);
                    } catch (const ServiceError& e) {
                        SendServiceError(res, e);
                    } catch (const json::exception&) {
                        SendError(res, 400, "a field of the request body has the wrong type");
                    } catch (const std::exception& e) {
                        SendError(res, 500, e.what());
                    }
                } catch (...) {
                    res.status = 500;
                    res.set_content("{\"error\":\"unexpected failure\",\"code\":null}",
                                    "application/json");
                }
            });
    }

    // The page: its HTML, script and style sheet.
    void AddPageRoutes(HttpServer& server) {
        for (const PageFile& file : kPageFiles) {
            server.Get(file.path, [file](const httplib::Request&, httplib::Response& res) {
                res.set_content(file.body, file.type);
            });
        }
    }

    // The status and the camera's properties: list, read one, write one.
    void AddPropertyRoutes(HttpServer& server) {
        server.Get("/api/status",
                   [this](const httplib::Request&, httplib::Response& res) { SendStatus(res); });
        server.Get("/api/properties", [this](const httplib::Request&, httplib::Response& res) {
            json list = json::array();
            for (const standin::PropertyInfo& info : service.Properties()) {
                list.push_back(PropertyJson(info));
            }
            SendJson(res, list);
        });
        server.Get(R"(/api/properties/(.+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       SendJson(res, PropertyJson(service.Property(PropertyName(req))));
                   });
        server.Put(R"(/api/properties/(.+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       const json body = ParseBody(req);
                       const auto value = body.find("value");
                       if (value == body.end()) {
                           throw ServiceError(Kind::BadRequest, "the body needs a \"value\"");
                       }
                       const std::string name = PropertyName(req);
                       // The stand-in host's checked write refuses text for a number.
                       SendJson(res, PropertyJson(service.Write(name, ValueText(*value))));
                   });
    }

    // The settings document: the camera's, and one applied in full or not at all.
    void AddSettingsRoutes(HttpServer& server) {
        server.Get("/api/settings", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, json::parse(service.SettingsJson()));
        });
        server.Put("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
            ParseBody(req);  // a JSON object, or 400
            const std::vector<std::string> notes = service.ApplySettings(req.body);
            SendJson(res, {{"notes", notes}, {"settings", json::parse(service.SettingsJson())}});
        });
    }

    // Starting and stopping live, and the region of interest.
    void AddLiveRoutes(HttpServer& server) {
        server.Post("/api/start", [this](const httplib::Request&, httplib::Response& res) {
            service.StartLive();
            SendStatus(res);
        });
        server.Post("/api/stop", [this](const httplib::Request&, httplib::Response& res) {
            service.StopLive();
            SendStatus(res);
        });

        server.Get("/api/region", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, RegionJson(service.Region()));
        });
        server.Put("/api/region", [this](const httplib::Request& req, httplib::Response& res) {
            const json body = ParseBody(req);
            SendJson(res, RegionJson(service.SetRegion(
                              {UnsignedField(body, "x"), UnsignedField(body, "y"),
                               UnsignedField(body, "width"), UnsignedField(body, "height")})));
        });
        server.Delete("/api/region", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, RegionJson(service.ResetRegion()));
        });
    }

    // Frames: the newest as JPEG, raw pixels, the histogram, one pixel and the MJPEG stream.
    void AddFrameRoutes(HttpServer& server) {
        server.Get("/api/frame", [this](const httplib::Request& req, httplib::Response& res) {
            SendFrameJpeg(req, res);
        });
        server.Get("/api/frame.raw", [this](const httplib::Request& req, httplib::Response& res) {
            // Raw pixels are for comparing and saving: a frame that is gone is not replaced.
            const std::uint64_t number = NumberParam(req, "frame", 0);
            const FramePtr frame = number ? hub.Find(number) : FrameFor(req);
            if (!frame) {
                throw ServiceError(Kind::NotFound,
                                   "frame " + std::to_string(number) + " is no longer kept");
            }
            SetFrameHeaders(res, *frame);
            res.set_content(reinterpret_cast<const char*>(frame->image.pixels.data()),
                            frame->image.pixels.size(), "application/octet-stream");
        });
        server.Get("/api/histogram", [this](const httplib::Request& req, httplib::Response& res) {
            const FramePtr frame = FrameFor(req);
            const Histogram& h = frame->Histo();
            SendJson(res, {{"frame", frame->number},
                           {"channels",
                            h.bins.size() == 3 ? json{"red", "green", "blue"} : json{"grey"}},
                           {"bins", h.bins},
                           {"min", h.minimum},
                           {"max", h.maximum},
                           {"mean", h.mean},
                           {"saturated", h.saturated},
                           {"largestValue", h.largestValue},
                           {"pixels", std::uint64_t{frame->image.width} * frame->image.height}});
        });
        server.Get("/api/pixel", [this](const httplib::Request& req, httplib::Response& res) {
            const FramePtr frame = FrameFor(req);
            const std::uint64_t x = NumberParam(req, "x", 0);
            const std::uint64_t y = NumberParam(req, "y", 0);
            const std::vector<unsigned> value =
                x < frame->image.width && y < frame->image.height
                    ? frame->PixelAt(static_cast<unsigned>(x), static_cast<unsigned>(y))
                    : std::vector<unsigned>{};
            if (value.empty())
                throw ServiceError(Kind::BadRequest, "the pixel is outside the frame");
            SendJson(res, {{"frame", frame->number}, {"x", x}, {"y", y}, {"value", value}});
        });
        server.Get("/api/stream",
                   [this](const httplib::Request&, httplib::Response& res) { Stream(res); });
    }

    // Files: a snap to download, and recordings started and stopped.
    void AddFileRoutes(HttpServer& server) {
        server.Post("/api/snap", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string format =
                req.has_param("format") ? req.get_param_value("format") : "ome.tif";
            const SnapFile file = service.Snap(format, NumberParam(req, "frame", 0));
            SetFrameHeaders(res, *file.frame);
            res.set_header("Content-Disposition", "attachment; filename=\"" + file.fileName + "\"");
            res.set_content(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size(),
                            format == "png" ? "image/png" : "image/tiff");
        });
        server.Post("/api/record", [this](const httplib::Request& req, httplib::Response& res) {
            const json body = ParseBody(req);
            const auto nameField = body.find("name");
            if (nameField != body.end() && !nameField->is_string()) {
                throw ServiceError(Kind::BadRequest, "\"name\" must be text");
            }
            const std::string name = nameField == body.end() ? "" : nameField->get<std::string>();
            std::uint64_t frames = 0;
            double seconds = 0.0;
            if (body.contains("frames")) {
                if (!body["frames"].is_number_integer() || body["frames"].get<long long>() <= 0) {
                    throw ServiceError(Kind::BadRequest,
                                       "\"frames\" must be a whole number above 0");
                }
                frames = body["frames"].get<std::uint64_t>();
            }
            if (body.contains("seconds")) {
                if (!body["seconds"].is_number() || !(body["seconds"].get<double>() > 0.0)) {
                    throw ServiceError(Kind::BadRequest, "\"seconds\" must be a number above 0");
                }
                seconds = body["seconds"].get<double>();
            }
            SendJson(res, RecordingJson(service.StartRecording(name, frames, seconds)), 202);
        });
        server.Post("/api/record/stop", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, RecordingJson(service.StopRecording()));
        });
        server.Post("/api/timelapse", [this](const httplib::Request& req, httplib::Response& res) {
            const json body = ParseBody(req);
            const auto nameField = body.find("name");
            if (nameField != body.end() && !nameField->is_string()) {
                throw ServiceError(Kind::BadRequest, "\"name\" must be text");
            }
            if (!body.contains("interval") || !body["interval"].is_number() ||
                !(body["interval"].get<double>() > 0.0)) {
                throw ServiceError(Kind::BadRequest, "\"interval\" must be seconds above 0");
            }
            const double interval = body["interval"].get<double>();
            std::uint64_t count = 0;
            if (body.contains("count") == body.contains("seconds")) {
                throw ServiceError(Kind::BadRequest, "a timelapse needs \"count\" or \"seconds\"");
            }
            if (body.contains("count")) {
                if (!body["count"].is_number_integer() || body["count"].get<long long>() <= 0) {
                    throw ServiceError(Kind::BadRequest,
                                       "\"count\" must be a whole number above 0");
                }
                count = body["count"].get<std::uint64_t>();
            } else {
                if (!body["seconds"].is_number() || !(body["seconds"].get<double>() > 0.0) ||
                    body["seconds"].get<double>() > 1e9) {
                    throw ServiceError(Kind::BadRequest,
                                       "\"seconds\" must be a number above 0 and at most 1e9");
                }
                count = standin::TimePointsIn(
                    std::chrono::microseconds(
                        static_cast<long long>(body["seconds"].get<double>() * 1e6)),
                    std::chrono::microseconds(static_cast<long long>(interval * 1e6)));
            }
            const std::string late = body.value("late", std::string("take"));
            if (late != "take" && late != "skip") {
                throw ServiceError(Kind::BadRequest, "\"late\" is \"take\" or \"skip\"");
            }
            const std::string name = nameField == body.end() ? "" : nameField->get<std::string>();
            SendJson(res,
                     TimelapseJson(service.StartTimelapse(name, interval, count, late == "skip")),
                     202);
        });
        server.Post("/api/timelapse/stop", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, TimelapseJson(service.StopTimelapse()));
        });
    }

    // Runs before routing: a foreign Host is refused everywhere; everything but the page's own
    // files needs the token and a same-origin (or no) Origin, reads too, since the pictures and
    // the settings are the user's data.
    httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) {
        if (!HostAllowed(req.get_header_value("Host"), port)) {
            SendError(res, 403, "the Host header does not name this server");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (IsPageFile(req)) return httplib::Server::HandlerResponse::Unhandled;
        if (!OriginAllowed(req.get_header_value("Origin"), req.get_header_value("Host"))) {
            SendError(res, 403, "requests from another origin are refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!BearerMatches(req.get_header_value("Authorization"), token)) {
            SendError(res, 403, "this request needs the token of the address the server printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void SendStatus(httplib::Response& res) {
        SendJson(res, StatusJson(service.Status(), service.Label()));
    }

    // The frame a request names with ?frame=N, else the newest one.
    FramePtr FrameFor(const httplib::Request& req) {
        const FramePtr frame = hub.FindOrLatest(NumberParam(req, "frame", 0));
        if (!frame) throw ServiceError(Kind::NotFound, "no frame yet: start live or snap");
        return frame;
    }

    // The newest frame as JPEG; with ?after=N it waits (at most ?wait=MS) for a newer one and
    // answers 204 when none came.
    void SendFrameJpeg(const httplib::Request& req, httplib::Response& res) {
        FramePtr frame;
        if (req.has_param("after")) {
            const std::uint64_t after = NumberParam(req, "after", 0);
            const std::uint64_t wait =
                std::min<std::uint64_t>(NumberParam(req, "wait", kDefaultWaitMs), kLongestWaitMs);
            frame = WaitForFrame(after, std::chrono::milliseconds(wait));
            if (!frame) {
                res.status = 204;
                return;
            }
        } else {
            frame = FrameFor(req);
        }
        const std::vector<unsigned char>& jpeg = frame->Jpeg();
        SetFrameHeaders(res, *frame);
        // The frame stays alive as long as the response needs its bytes.
        res.set_content_provider(
            jpeg.size(), "image/jpeg",
            [frame](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::vector<unsigned char>& bytes = frame->Jpeg();
                if (offset > bytes.size() || length > bytes.size() - offset) return false;
                return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset, length);
            });
    }

    // A frame newer than `after`, waiting at most `wait`; null when none came, the client left
    // or the server stops. The wait holds one of the server's long-request places.
    FramePtr WaitForFrame(std::uint64_t after, std::chrono::milliseconds wait) {
        if (FramePtr frame = hub.WaitNewer(after, std::chrono::milliseconds(0))) return frame;
        RequireLongPlace();
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || hub.Closed() || HttpServer::ClientGone()) return nullptr;
            if (FramePtr frame = hub.WaitNewer(after, std::min(left, kWaitSlice))) return frame;
        }
    }

    // Streams and waiting requests share a bounded number of places, so that they never take
    // every connection from the page and its controls.
    static void RequireLongPlace() {
        if (!HttpServer::ClaimLongRequest()) {
            throw ServiceError(Kind::Overloaded,
                               "too many streams and waiting frame requests are open; try again");
        }
    }

    // MJPEG: each new frame as one part of a multipart/x-mixed-replace response. A reader that
    // falls behind gets the newest frame when it is ready for one; it never holds up the camera.
    // A client that leaves is noticed while no frame comes, too.
    void Stream(httplib::Response& res) {
        RequireLongPlace();
        res.set_content_provider(
            std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
            [this, last = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                for (;;) {
                    if (hub.Closed()) {
                        sink.done();
                        return true;
                    }
                    const FramePtr frame = hub.WaitNewer(last, kWaitSlice);
                    if (!frame) {
                        if (!sink.is_writable()) return false;
                        continue;
                    }
                    last = frame->number;
                    const std::vector<unsigned char>& jpeg = frame->Jpeg();
                    const std::string head =
                        std::string("--") + kBoundary +
                        "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        std::to_string(jpeg.size()) +
                        "\r\nX-Frame-Number: " + std::to_string(frame->number) +
                        "\r\nX-Image-Number: " + std::to_string(frame->image.number) + "\r\n\r\n";
                    if (!sink.write(head.data(), head.size()) ||
                        !sink.write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()) ||
                        !sink.write("\r\n", 2)) {
                        return false;
                    }
                    return true;
                }
            });
    }

    CameraService& service;
    FrameHub& hub;
    const std::string token;
    int port = 0;
};

// The address a browser on this machine opens: a wildcard address is reached through loopback.
std::string UrlHost(const std::string& address) {
    if (address == "0.0.0.0") return "127.0.0.1";
    if (address == "::") return "[::1]";
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The numeric address a name stands for: the first the system resolves it to, which is the
// one bound and printed, so that a browser goes exactly there ("localhost" may also name ::1,
// where another program could be listening). Empty when the name does not resolve.
std::string NumericAddress(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return "";
    char text[NI_MAXHOST] = {};
    const int status = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                                   NI_NUMERICHOST);
    freeaddrinfo(found);
    return status == 0 ? text : "";
}

}  // namespace

int Serve(standin::HostedCamera& camera, standin::StandinHost& host, const ServeOptions& options,
          std::function<bool()> stopRequested) {
#ifdef __GLIBC__
    // Frames of several MB are freed on whichever connection's thread let go of them last; with
    // glibc's sliding threshold they are then kept in that thread's arena for good, and load
    // from many clients grows the process for ever. Mapped on their own, they go back to the
    // system as soon as they are freed.
    mallopt(M_MMAP_THRESHOLD, kMappedAllocation);
#endif
    FrameHub hub;
    CameraService service(camera, host, hub, options.outputDir);
    const std::string token = RandomHex(kTokenBytes);

    const std::string address = NumericAddress(options.listenAddress);
    if (address.empty()) {
        std::cerr << "brcam: cannot listen on " << options.listenAddress
                  << ": not an address or name of this machine\n";
        return 1;
    }
    ConnectionLimits limits;
    limits.connections = HttpServer::ConnectionsWithin(limits.connections, kReservedDescriptors);
    if (limits.connections < ConnectionLimits{}.connections) {
        std::cerr << "brcam: at most " << limits.connections
                  << " connections at once (the limit of open files leaves no more)\n";
    }
    HttpServer server(limits);
    // Socket options are applied when the socket is made, so the routes come first.
    LiveServer routes(service, hub, token);
    routes.Configure(server);
    const int port = server.Bind(address, options.port);
    if (port < 0) {
        std::cerr << "brcam: cannot listen on " << address;
        if (options.port != 0) std::cerr << " port " << options.port;
        std::cerr << " (in use, or not an address of this machine)\n";
        return 1;
    }
    routes.SetPort(port);
    if (const std::string warning = ListenWarning(address); !warning.empty()) {
        std::cerr << "brcam: " << warning << "\n";
    }

    if (options.startLive) {
        try {
            service.StartLive();
        } catch (const ServiceError& e) {
            std::cerr << "brcam: " << e.what() << " (the page can start it later)\n";
        }
    }
    std::cout << "serving http://" << UrlHost(address) << ":" << port << "/?token=" << token
              << std::endl;

    std::atomic<bool> listening{true};
    std::thread listener([&] {
        server.listen_after_bind();
        listening = false;
    });
    while (listening && !(stopRequested && stopRequested())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::cerr << "brcam: stopping the server\n";
    // The recording is completed and live stopped first, whatever the clients are doing; then
    // the connections are closed within HttpServer's bound.
    service.Shutdown();
    hub.Close();
    // A stop before the listener runs would be lost, and the listener would never end.
    while (listening && !server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.Shutdown();
    listener.join();
    if (service.SnapInProgress()) {
        // A snap the page asked for still waits on the camera (a long snap delay): the server
        // ends now and leaves the camera call to finish on its own, as the process ends. A
        // recording was completed above; nothing else is left to write.
        std::cerr << "brcam: a snap was still being taken; it is abandoned\n";
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(0);
    }
    return 0;
}

}  // namespace liveview
