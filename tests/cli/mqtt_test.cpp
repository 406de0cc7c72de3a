// varnok-cli read --mqtt against a real Mosquitto broker on a loopback port of its own, with a
// libmosquitto subscriber; and the spool and the URL on their own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "cli/mqtt_publisher.h"
#include "cli/options.h"
#include "cli/spool.h"
#include "settings/file_io.h"
#include "cli_on_sim.h"

namespace varnok::test {
namespace {

using namespace varnok::cli;
using namespace std::chrono_literals;

// mosquitto as a child, its sessions kept over a restart.
class Broker {
public:
    Broker(const fs::path& dir, const std::string& extra, int port = free_port()) : dir_(dir), port_(port)
    {
        // Run as root, mosquitto becomes the user mosquitto: its database must be writable to it.
        fs::permissions(dir_, fs::perms::all);
        std::ofstream(dir_ / "mosquitto.conf")
            << "listener " << port_ << " 127.0.0.1\npersistence true\npersistence_location " << dir_.string() << "/\n"
            << extra;
        start();
    }
    ~Broker() { stop(); }
    void start()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::freopen((dir_ / "mosquitto.log").c_str(), "a", stderr);
            ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", (dir_ / "mosquitto.conf").c_str(), nullptr);
            std::_Exit(127);
        }
        EXPECT_TRUE(eventually([&] { return accepts(port_); }, 10s)) << slurp(dir_ / "mosquitto.log");
    }
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int port() const { return port_; }
    std::string url(const std::string& userinfo = "") const
    {
        return "mqtt://" + userinfo + "127.0.0.1:" + std::to_string(port_) + "/plant";
    }

private:
    fs::path dir_;
    int port_;
    pid_t pid_ = -1;
};

struct Message {
    std::string topic, payload;
};

// Everything under plant/# (or `filter`) at QoS 1, as it arrives.
class Subscriber {
public:
    Subscriber(int port, const char* id = nullptr, std::string filter = "plant/#") : filter_(std::move(filter))
    {
        mosquitto_lib_init();
        m_ = mosquitto_new(id, id == nullptr, this);
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Subscriber*>(self)->subscribed_ = true;
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->got_.push_back(
                {msg->topic, std::string(static_cast<const char*>(msg->payload), size_t(msg->payloadlen))});
        });
        mosquitto_reconnect_delay_set(m_, 1, 1, false);
        EXPECT_EQ(mosquitto_connect(m_, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
        mosquitto_loop_start(m_);
        EXPECT_TRUE(eventually([&] { return subscribed_.load(); }, 10s));
    }
    ~Subscriber()
    {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
    }
    std::vector<std::string> on(const std::string& topic)
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const Message& m : got_)
            if (m.topic == topic)
                out.push_back(m.payload);
        return out;
    }

    std::vector<Message> all()
    {
        std::lock_guard lock(mutex_);
        return got_;
    }

private:
    std::string filter_;
    mosquitto* m_;
    std::atomic<bool> subscribed_{false};
    std::mutex mutex_;
    std::vector<Message> got_;
};

int poll_of(const std::string& payload)
{
    const size_t at = payload.find("\"poll\":");
    return at == std::string::npos ? -1 : std::atoi(payload.c_str() + at + 7);
}

// The polls in the order they first came, and how many came again.
std::pair<std::vector<int>, int> polls(const std::vector<std::string>& readings)
{
    std::vector<int> first;
    int again = 0;
    for (const std::string& r : readings) {
        const int p = poll_of(r);
        if (std::find(first.begin(), first.end(), p) != first.end())
            ++again;
        else
            first.push_back(p);
    }
    return {first, again};
}

size_t spooled(const fs::path& state)
{
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(state))
        n += e.path().extension() == ".json";
    return n;
}

// The broker's folder, open to the user mosquitto: beside the spool, never above it.
fs::path broker_dir(const fs::path& dir)
{
    fs::create_directories(dir / "broker");
    return dir / "broker";
}

class MqttOnTwoDevices : public CliOnSim {
protected:
    MqttOnTwoDevices() : CliOnSim({"--noise", "0", "--device-at", "5", "--device-at", "17"})
    {
        env = {{"XDG_STATE_HOME", (dir / "state").string()}, {"TZ", "UTC"}};
    }
    fs::path broker_dir() { return test::broker_dir(dir); }
};

class MqttOnSim : public CliOnSim {
protected:
    MqttOnSim() { env = {{"XDG_STATE_HOME", (dir / "state").string()}}; }
    fs::path broker_dir() { return test::broker_dir(dir); }
};

TEST_F(MqttOnTwoDevices, EveryReadingOfEachDeviceReachesTheSubscriberInOrder)
{
    auto info_of = [](const std::string& device) {
        return "{\"address\":" + device +
               ",\"name\":\"Варнок ПМ3\",\"version\":\"V2.07 2026\",\"channels\":["
               "{\"channel\":1,\"scale\":250.0,\"point\":\"ddd.d\",\"unit\":\"В\",\"max\":225,\"min\":25},"
               "{\"channel\":2,\"scale\":5.0,\"point\":\"d.ddd\",\"unit\":\"А\",\"max\":4.5,\"min\":0.5},"
               "{\"channel\":3,\"scale\":20.0,\"point\":\"dd.dd\",\"unit\":\"мА\",\"max\":18,\"min\":3}],"
               "\"offline_reason\":null}";
    };
    Broker broker(broker_dir(), "allow_anonymous true\n");
    Subscriber sub(broker.port());
    ASSERT_EQ(run({"-a", "5,17", "read", "--every", "0.2", "--count", "3", "--mqtt", broker.url()}), 0) << err;
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(err, note("приборы 5, 17"));
    for (const std::string device : {"5", "17"}) {
        const std::string topic = "plant/COM1/" + device;
        ASSERT_TRUE(eventually([&] {
            return !sub.on(topic + "/status").empty() && sub.on(topic + "/status").back() == "offline";
        })) << device;
        EXPECT_EQ(sub.on(topic + "/status"), (std::vector<std::string>{"online", "offline"}));
        const std::vector<std::string> readings = sub.on(topic + "/readings");
        EXPECT_EQ(polls(readings), (std::pair<std::vector<int>, int>{{1, 2, 3}, 0}));
        EXPECT_EQ(sub.on(topic + "/info"), (std::vector<std::string>{info_of(device)}));
        for (const std::string& r : readings)
            EXPECT_TRUE(std::regex_match(
                r,
                std::regex(
                    "\\{\"time\":\"20\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00\","
                    "\"address\":" +
                    device +
                    ",\"poll\":\\d,\"value1\":[0-9.]+,\"unit1\":\"В\",\"unit1_si\":\"V\",\"percent1\":[0-9.]+,"
                    ".*,\"error\":null\\}")))
                << r;
    }
    // The first device's values hold still at --noise 0.
    EXPECT_EQ(sub.on("plant/COM1/5/readings").back().substr(36),
              "\"address\":5,\"poll\":3,\"value1\":106.25,\"unit1\":\"В\",\"unit1_si\":\"V\",\"percent1\":42.5,"
              "\"value2\":3.655,\"unit2\":\"А\",\"unit2_si\":\"A\",\"percent2\":73.1,\"value3\":2.4,\"unit3\":\"мА\","
              "\"unit3_si\":\"mA\",\"percent3\":12,\"frequency\":50,\"error\":null}");
    EXPECT_EQ(spooled(dir / "state"), 0u);

    // A device silent at the start: null values and the error; the retained info stays whole
    // and comes again, name and version too, once the device is back. Its status is never
    // online before it answers: offline after three silent polls, online once it answers.
    Subscriber late(broker.port());
    ASSERT_TRUE(eventually([&] { return late.on("plant/COM1/5/info").size() == 1; }));
    ASSERT_TRUE(eventually([&] { return late.on("plant/COM1/5/status").size() == 1; }));
    sim.command("fault silence always");
    const pid_t tool = start({"-a", "5", "read", "--every", "0.2", "--count", "0", "--mqtt", broker.url()});
    ASSERT_TRUE(eventually([&] { return late.on("plant/COM1/5/status").size() == 2; }));
    // The offline status may pass the third silent poll's reading on its way.
    EXPECT_TRUE(eventually([&] { return late.on("plant/COM1/5/readings").size() >= 3; }))
        << late.on("plant/COM1/5/readings").size();
    sim.command("fault clear");
    ASSERT_TRUE(eventually([&] { return late.on("plant/COM1/5/info").size() == 2; }));
    ::kill(tool, SIGINT);
    EXPECT_EQ(finish(tool), 1) << err;
    for (const std::string& info : late.on("plant/COM1/5/info"))
        EXPECT_EQ(info, info_of("5"));
    ASSERT_TRUE(eventually([&] { return late.on("plant/COM1/5/status").size() == 4; }));
    EXPECT_EQ(late.on("plant/COM1/5/status"), (std::vector<std::string>{"offline", "offline", "online", "offline"}));
    const std::string failed = late.on("plant/COM1/5/readings").front();
    EXPECT_NE(failed.find("\"value1\":null,\"unit1\":null,\"unit1_si\":null,\"percent1\":null,"), std::string::npos)
        << failed;
    // The error as a code (the exchange's: 11, no answer) and the tool's own words.
    EXPECT_NE(failed.find("\"frequency\":null,\"error\":{\"code\":11,\"text\":\"нет ответа\"}}"), std::string::npos)
        << failed;
    // Every reading, answered or not, is what the documented schema says.
    std::vector<std::string> all = late.on("plant/COM1/5/readings");
    for (const std::string device : {"5", "17"})
        for (const std::string& r : sub.on("plant/COM1/" + device + "/readings"))
            all.push_back(r);
    EXPECT_EQ(readings_schema_faults(all, dir), "");
}

// The broker away for a while in the middle of a run: the readings wait in the spool and come
// in order once it is back.
TEST_F(MqttOnTwoDevices, ReadingsTakenWhileTheBrokerIsAwayArriveInOrderLater)
{
    Broker broker(broker_dir(), "allow_anonymous true\n");
    Subscriber sub(broker.port(), "varnok-test-subscriber");
    const pid_t tool = start({"-a", "5,17", "read", "--every", "0.3", "--count", "20", "--mqtt", broker.url()});
    ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/17/readings").size() >= 2; }));
    broker.stop();
    ASSERT_TRUE(eventually([&] { return spooled(dir / "state") >= 4; }));
    broker.start();
    EXPECT_EQ(finish(tool), 0) << err;
    for (const std::string device : {"5", "17"}) {
        const std::string topic = "plant/COM1/" + device + "/readings";
        ASSERT_TRUE(eventually([&] { return polls(sub.on(topic)).first.size() == 20; }))
            << ::testing::PrintToString(polls(sub.on(topic)).first) << err << spooled(dir / "state");
        const auto [order, again] = polls(sub.on(topic));
        std::vector<int> all(20);
        std::iota(all.begin(), all.end(), 1);
        EXPECT_EQ(order, all);
        std::printf("device %s: %d readings came twice\n", device.c_str(), again);
    }
    EXPECT_EQ(spooled(dir / "state"), 0u);
    auto times = [&](const std::string& what) {
        int n = 0;
        for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(times("недоступен"), 1) << err;
    EXPECT_EQ(times("снова на связи"), 1) << err;
}

TEST_F(MqttOnSim, TheStatusFollowsTheDeviceAndAKilledToolIsOfflineByItsLastWill)
{
    Broker broker(broker_dir(), "allow_anonymous true\n");
    Subscriber sub(broker.port());
    const pid_t tool = start({"read", "--every", "0.2", "--count", "0", "--mqtt", broker.url()});
    ASSERT_TRUE(eventually([&] { return !sub.on("plant/COM1/5/readings").empty(); }));
    EXPECT_EQ(sub.on("plant/COM1/5/status"), (std::vector<std::string>{"online"}));
    // A device that stops answering is offline after three polls, with the reason in info;
    // online again once it answers.
    auto info_says = [&](const std::string& reason) {
        const auto info = sub.on("plant/COM1/5/info");
        return !info.empty() && info.back().ends_with(",\"offline_reason\":" + reason + "}");
    };
    sim.command("fault silence always");
    ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/5/status").size() == 2; }));
    EXPECT_EQ(sub.on("plant/COM1/5/status").back(), "offline");
    ASSERT_TRUE(eventually([&] { return info_says("\"нет ответа 3 опроса подряд\""); }))
        << ::testing::PrintToString(sub.on("plant/COM1/5/info"));
    sim.command("fault clear");
    ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/5/status").size() == 3; }));
    EXPECT_EQ(sub.on("plant/COM1/5/status").back(), "online");
    ASSERT_TRUE(eventually([&] { return info_says("null"); }));
    ::kill(tool, SIGKILL);
    finish(tool);
    ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/5/status").size() == 4; }));
    EXPECT_EQ(sub.on("plant/COM1/5/status").back(), "offline");
}

// No broker at all: the run goes on, the spool keeps the newest readings within its size and
// the next run sends them, oldest first, before its own. A run that ends with readings left
// fails, so that a script can tell.
TEST_F(MqttOnSim, WithoutABrokerTheNewestReadingsWaitForTheNextRun)
{
    const int port = free_port();
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port) + "/plant";
    // 1K holds one reading: each takes at least a block of the disk.
    ASSERT_EQ(run({"read", "--every", "0.1", "--count", "12", "--spool-size", "1K", "--mqtt", url}), 1) << err;
    EXPECT_NE(err.find("недоступен"), std::string::npos) << err;
    EXPECT_NE(err.find("полна: старейшие показания отбрасываются"), std::string::npos) << err;
    EXPECT_NE(err.find("отброшено старейших показаний: 11\n"), std::string::npos) << err;
    EXPECT_NE(err.find("осталось показаний: 1;"), std::string::npos) << err;
    EXPECT_EQ(spooled(dir / "state"), 1u);

    Broker broker(broker_dir(), "allow_anonymous true\n", port);
    {
        Subscriber sub(port);
        EXPECT_EQ(run({"read", "--count", "1", "--mqtt", url}), 0) << err;
        ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/5/readings").size() == 2; }));
        EXPECT_EQ(polls(sub.on("plant/COM1/5/readings")), (std::pair<std::vector<int>, int>{{12, 1}, 0}));
    }
    EXPECT_EQ(spooled(dir / "state"), 0u);
}

// mqtts:// with the broker's own authority, given or in the system's store; a certificate of
// another is not trusted.
TEST_F(MqttOnSim, TlsWithTheBrokersAuthority)
{
    const std::string d = dir.string();
    const std::string make =
        "cd " + d +
        " && for ca in ca other; do openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=$ca "
        "-keyout $ca.key -out $ca.crt; done && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "
        "server.key "
        "-out server.csr && printf 'subjectAltName=IP:127.0.0.1' > san && openssl x509 -req -in server.csr -CA ca.crt "
        "-CAkey ca.key -CAcreateserial -days 2 -extfile san -out server.crt && chmod 644 *";
    ASSERT_EQ(std::system(("(" + make + ") >/dev/null 2>&1").c_str()), 0);
    const int tls_port = free_port();
    Broker broker(broker_dir(), "allow_anonymous true\nlistener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " +
                                    d + "/ca.crt\ncertfile " + d + "/server.crt\nkeyfile " + d + "/server.key\n");
    ASSERT_TRUE(eventually([&] { return accepts(tls_port); }, 10s));
    Subscriber sub(broker.port());
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(tls_port) + "/plant";
    EXPECT_EQ(run({"read", "--count", "2", "--every", "0.1", "--mqtt", url, "--cafile", d + "/ca.crt"}), 0) << err;
    ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/5/readings").size() == 2; }));
    // Without --cafile: the system's store, where OpenSSL's defaults say it is.
    env.emplace_back("SSL_CERT_FILE", d + "/ca.crt");
    EXPECT_EQ(run({"read", "--count", "1", "--mqtt", url}), 0) << err;
    ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/5/readings").size() == 3; })) << err;
    env.pop_back();

    EXPECT_EQ(run({"read", "--count", "1", "--mqtt", url, "--cafile", d + "/other.crt"}), 1) << err;
    EXPECT_NE(err.find("недоступен (ошибка TLS)"), std::string::npos) << err;
    EXPECT_EQ(spooled(dir / "state"), 1u);
    EXPECT_EQ(run({"read", "--mqtt", url, "--cafile", d + "/none.crt"}), 2);

    // Through a pipe, read whole; a FIFO no one writes to holds the run up to 10 s, not for ever.
    prefix = {"/usr/bin/timeout", "60", "/bin/bash", "-c", "exec \"$@\" --cafile <(cat " + d + "/ca.crt)", "sh"};
    EXPECT_EQ(run({"read", "--count", "1", "--mqtt", url}), 0) << err;
    // Its reading, and the one the other authority's run left in the spool.
    ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/5/readings").size() == 5; })) << err;
    ASSERT_EQ(::mkfifo((d + "/fifo.crt").c_str(), 0600), 0);
    prefix = {"/usr/bin/timeout", "60"};
    EXPECT_EQ(run({"read", "--mqtt", url, "--cafile", d + "/fifo.crt"}), 2);
    EXPECT_EQ(err, "varnok-cli: --cafile " + d + "/fifo.crt не прочитан: сертификаты не пришли за 10 с\n");
}

// A password the broker refuses stops the run before the line is touched; the password is
// never shown.
TEST_F(MqttOnSim, AWrongPasswordEndsTheRunBeforeAnyFrame)
{
    ASSERT_EQ(std::system(("mosquitto_passwd -b -c " + (dir / "passwd").string() + " meter s3cret").c_str()), 0);
    Broker broker(broker_dir(), "allow_anonymous false\npassword_file " + (dir / "passwd").string() + "\n");
    EXPECT_EQ(run({"read", "--mqtt", broker.url("meter:wrong@")}), 3);
    EXPECT_NE(err.find("отказал в подключении: неверное имя пользователя или пароль"), std::string::npos) << err;
    EXPECT_EQ(err.find("wrong"), std::string::npos) << err;
    EXPECT_EQ(sim.dump().at("answered"), "0");
    EXPECT_EQ(sim.dump().at("ignored"), "0");

    env.emplace_back("VARNOK_MQTT_PASSWORD", "s3cret");
    EXPECT_EQ(run({"read", "--mqtt", broker.url("meter@")}), 0) << err;
    EXPECT_EQ(run({"read", "--mqtt", broker.url()}), 3);  // no user, no password taken
    env.pop_back();
    std::ofstream(dir / "pw") << "s3cret\n";
    EXPECT_EQ(run({"read", "--mqtt", broker.url("meter@"), "--password-file", (dir / "pw").string()}), 0) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    // A zero byte would cut the password there and log in with what comes before it.
    EXPECT_EQ(run({"read", "--mqtt", broker.url("meter:s3cret%00junk@")}), 2);
    EXPECT_NE(err.find("--mqtt: %00 (нулевой байт) в имени или пароле недопустим"), std::string::npos) << err;
    EXPECT_EQ(run({"read", "--mqtt", broker.url("meter%00x:s3cret@")}), 2);
    std::ofstream(dir / "pw0") << std::string("s3cret\0junk\n", 12);
    EXPECT_EQ(run({"read", "--mqtt", broker.url("meter@"), "--password-file", (dir / "pw0").string()}), 2);
    EXPECT_NE(err.find("в пароле нулевой байт"), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    // A pipe, as --password-file <(...) gives, its writer gone before the tool opens it.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "s3cret", 6), 6);
    ::close(p[1]);
    const pid_t tool =
        start({"read", "--mqtt", broker.url("meter@"), "--password-file", "/dev/fd/" + std::to_string(p[0])});
    ::close(p[0]);
    EXPECT_EQ(finish(tool), 0) << err;
}

// The topics name the line, never the way its port was spelled; a line name is one topic
// level. Readings waiting under another line name are told, and go when it is used again.
TEST_F(MqttOnSim, TopicsNameTheLineNotTheSpellingOfItsPort)
{
    const int port = free_port();
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port) + "/plant";
    for (const std::string& bad : std::vector<std::string>{"a/b", "+", "#", "", "tab\there", std::string(65, 'x')})
        EXPECT_EQ(run({"read", "--line", bad, "--mqtt", url}), 2) << bad << err;
    EXPECT_EQ(run({"read", "--line", "north"}), 2) << err;  // only with --mqtt
    // A path no COMn of the settings file stands for has no line name of its own.
    EXPECT_EQ(run({"-p", "tcp://127.0.0.1:1", "read", "--mqtt", url}), 2) << err;
    EXPECT_NE(err.find("(--line ИМЯ)"), std::string::npos) << err;
    EXPECT_EQ(sim.dump().at("answered"), "0");

    EXPECT_EQ(run({"read", "--mqtt", url}), 1) << err;  // no broker yet: one reading spooled
    Broker broker(broker_dir(), "allow_anonymous true\n", port);
    Subscriber sub(port);
    ASSERT_EQ(run({"-p", sim.path(), "read", "--line", "север 1", "--mqtt", url}), 0) << err;
    EXPECT_NE(err.find("в очереди темы plant/COM1/5 осталось показаний: 1; они уйдут, когда линию снова опросят как "
                       "--line COM1\n"),
              std::string::npos)
        << err;
    ASSERT_TRUE(eventually([&] { return sub.on("plant/север 1/5/readings").size() == 1; }));
    // The port by its path is the COM1 of the settings file.
    ASSERT_EQ(run({"-p", sim.path(), "read", "--mqtt", url}), 0) << err;
    ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/5/readings").size() == 2; }));
    EXPECT_EQ(spooled(dir / "state"), 0u);
}

// Home Assistant finds each channel and the frequency as a sensor of the device, with its unit,
// from retained config messages; the ids are the device's topic, every other byte as _XX.
TEST_F(MqttOnSim, HomeAssistantFindsEachChannelAsASensor)
{
    Broker broker(broker_dir(), "allow_anonymous true\n");
    Subscriber ha(broker.port(), nullptr, "homeassistant/#");
    EXPECT_EQ(run({"read", "--ha-discovery"}), 2) << err;  // only with --mqtt
    ASSERT_EQ(run({"read", "--line", "цех", "--mqtt", broker.url(), "--ha-discovery"}), 0) << err;
    const std::string node = "homeassistant/sensor/varnok_plant_2F_D1_86_D0_B5_D1_85_2F5/";
    ASSERT_TRUE(eventually([&] { return ha.all().size() == 4; })) << ha.all().size();
    EXPECT_EQ(ha.on(node + "value1/config"),
              std::vector<std::string>{
                  "{\"name\":\"Канал 1\",\"unique_id\":\"varnok_plant_2F_D1_86_D0_B5_D1_85_2F5_value1\","
                  "\"state_topic\":\"plant/цех/5/readings\",\"value_template\":\"{{ value_json.value1 }}\","
                  "\"unit_of_measurement\":\"V\",\"device_class\":\"voltage\",\"state_class\":\"measurement\","
                  "\"availability_topic\":\"plant/цех/5/status\",\"device\":{\"identifiers\":["
                  "\"varnok_plant_2F_D1_86_D0_B5_D1_85_2F5\"],\"name\":\"Варнок ПМ3 5\",\"model\":\"Варнок ПМ3\","
                  "\"sw_version\":\"V2.07 2026\"}}"});
    const std::vector<std::pair<std::string, std::string>> others = {
        {"value2", "\"unit_of_measurement\":\"A\",\"device_class\":\"current\""},
        {"value3", "\"unit_of_measurement\":\"mA\",\"device_class\":\"current\""},
        {"frequency", "\"unit_of_measurement\":\"Hz\",\"device_class\":\"frequency\""}};
    for (const auto& [field, unit] : others) {
        const std::vector<std::string> config = ha.on(node + field + "/config");
        ASSERT_EQ(config.size(), 1u) << field;
        EXPECT_NE(config[0].find(unit), std::string::npos) << config[0];
        EXPECT_NE(config[0].find("{{ value_json." + field + " }}"), std::string::npos) << config[0];
    }
}

// A device named twice: a usage error before anything is made, connected or sent.
TEST_F(MqttOnSim, ADeviceNamedTwiceIsAUsageError)
{
    EXPECT_EQ(run({"-a", "5,5", "read", "--mqtt", "mqtt://127.0.0.1:" + std::to_string(free_port()) + "/plant"}), 2);
    EXPECT_NE(err.find("номер прибора 5 указан дважды"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "state"));
    EXPECT_EQ(sim.dump().at("answered"), "0");
}

// Several devices of different scales: each percentage is of its own device's scale.
TEST_F(MqttOnTwoDevices, EachDevicesPercentagesAreOfItsOwnScale)
{
    ASSERT_EQ(run({"-a", "5", "set", "scale1=125.0"}), 0) << err;
    ASSERT_EQ(run({"-a", "5,17", "--json", "read", "--every", "0.1", "--count", "2"}), 0) << err;
    std::vector<std::string> percents;
    for (size_t at = out.find("\"percent1\":"); at != std::string::npos; at = out.find("\"percent1\":", at + 1))
        percents.push_back(out.substr(at + 11, out.find(',', at) - at - 11));
    ASSERT_EQ(percents.size(), 4u) << out;
    EXPECT_EQ(percents[0], "85");  // 5's, first poll
    EXPECT_EQ(percents[2], "85");  // 5's, second poll: not of 17's scale
    EXPECT_EQ(percents[3].rfind("42.", 0), 0u) << percents[3];
}

// Every three characters of `secret` in a row, none of which may be shown.
std::vector<std::string> pieces(const std::string& secret)
{
    std::vector<std::string> out;
    for (size_t i = 0; i + 3 <= secret.size(); ++i)
        out.push_back(secret.substr(i, 3));
    return out;
}

// A password with '/', ':', '@' and '%' in the address itself: taken whole, shown nowhere.
TEST_F(MqttOnSim, APasswordWithSlashColonAtAndPercentConnectsAndIsNeverShown)
{
    const std::string password = "Zq/7:Wx@9%Kj";
    ASSERT_EQ(
        std::system(("mosquitto_passwd -b -c " + (dir / "passwd").string() + " meter '" + password + "'").c_str()), 0);
    Broker broker(broker_dir(), "allow_anonymous false\npassword_file " + (dir / "passwd").string() + "\n");
    const std::string at = "meter:Zq/7:Wx@9%25Kj@127.0.0.1:";
    auto hidden = [&] {
        for (const std::string& piece : pieces(password + " 9%25Kj"))
            if ((out + err).find(piece) != std::string::npos)
                return ::testing::AssertionFailure() << "shows " << piece << ": " << out << err;
        return ::testing::AssertionSuccess();
    };
    EXPECT_EQ(run({"read", "--count", "1", "--mqtt", "mqtt://" + at + std::to_string(broker.port()) + "/plant"}), 0)
        << err;
    EXPECT_TRUE(hidden());
    EXPECT_EQ(run({"read", "--mqtt", "mqtt://" + at + std::to_string(broker.port())}), 2);  // no prefix
    EXPECT_TRUE(hidden());
    // The host is the one after the last '@', not the user's name before a '/'.
    EXPECT_EQ(run({"read", "--mqtt", "mqtt://meter:8080/Zq7@127.0.0.1:" + std::to_string(broker.port()) + "/plant"}), 3)
        << err;
    EXPECT_EQ(err.find("Zq7"), std::string::npos) << err;
}

// A prefix the broker would refuse: a usage error before anything is made, connected or sent.
TEST_F(MqttOnSim, APrefixTheBrokerWouldRefuseIsAUsageError)
{
    const std::string broker = "mqtt://127.0.0.1:" + std::to_string(free_port()) + "/";
    for (const char* prefix : {"bad\xff", "ctl\x01x", "ctl%01x"}) {
        EXPECT_EQ(run({"read", "--mqtt", broker + prefix}), 2) << prefix;
        EXPECT_NE(err.find("UTF-8"), std::string::npos) << err;
    }
    EXPECT_FALSE(fs::exists(dir / "state"));
    EXPECT_EQ(sim.dump().at("answered"), "0");
}

// site/a and site_a are two topics: what one queued never goes out under the other.
TEST_F(MqttOnSim, TwoPrefixesThatLookAlikeKeepTheirOwnReadings)
{
    const int port = free_port();
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port) + "/";
    ASSERT_EQ(run({"read", "--count", "1", "--mqtt", url + "site/a"}), 1) << err;
    Broker broker(broker_dir(), "allow_anonymous true\n", port);
    Subscriber sub(port, nullptr, "#");
    EXPECT_EQ(run({"read", "--count", "1", "--mqtt", url + "site_a"}), 0) << err;
    EXPECT_EQ(run({"read", "--count", "1", "--mqtt", url + "site/a"}), 0) << err;
    // The reading queued under site/a, then the one of the last run.
    ASSERT_TRUE(eventually([&] { return sub.on("site/a/COM1/5/readings").size() == 2; }));
    EXPECT_EQ(sub.on("site_a/COM1/5/readings").size(), 1u);
}

// Each reading is on the disk before its name is: the file synced before the rename, the folder
// after it.
TEST_F(MqttOnSim, EachSpooledReadingIsSyncedBeforeItIsNamed)
{
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace here";
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(free_port()) + "/plant";
    const fs::path log = dir / "strace.log";
    // LeakSanitizer cannot work under ptrace: the sanitizer build leaves its leak check out of this run.
    const char* asan = std::getenv("ASAN_OPTIONS");
    prefix = {"/usr/bin/env",
              "ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0",
              "/usr/bin/strace",
              "-f",
              "-y",
              "-qq",
              "-e",
              "trace=fsync,fdatasync,rename,renameat,renameat2",
              "-o",
              log.string()};
    ASSERT_EQ(run({"read", "--every", "0.1", "--count", "2", "--mqtt", url}), 1) << err;
    std::vector<std::string> steps;  // "sync NAME", "rename NAME"
    std::istringstream in(slurp(log));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex("f(?:data)?sync\\(\\d+<([^>]*)>\\) = 0")))
            steps.push_back("sync " + fs::path(m[1].str()).filename().string());
        else if (std::regex_search(line, m, std::regex("rename\\w*\\(.*\"([^\"]+\\.json)\\.tmp\"")))
            steps.push_back("rename " + m[1].str());
    }
    std::string folder;
    for (const auto& e : fs::recursive_directory_iterator(dir / "state"))
        if (e.path().extension() == ".json")
            folder = e.path().parent_path().filename().string();
    EXPECT_EQ(steps, (std::vector<std::string>{"sync 00000000000000000001.json.tmp", "rename 00000000000000000001.json",
                                               "sync " + folder, "sync 00000000000000000002.json.tmp",
                                               "rename 00000000000000000002.json", "sync " + folder}))
        << slurp(log);
}

// A full disk: every reading that could not be queued is counted, and the run fails.
TEST_F(MqttOnSim, ReadingsThatCannotBeSpooledFailTheRun)
{
    // No file of the tool may grow past 100 bytes (less than a reading); its messages go through
    // a pipe, which no such limit touches.
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(free_port()) + "/plant";
    prefix = {"/bin/sh", "-c", "trap '' XFSZ; { prlimit --fsize=100 \"$@\" 2>&1; echo \"exit $?\"; } | cat >&2", "sh"};
    run({"read", "--every", "0.1", "--count", "3", "--mqtt", url});
    EXPECT_NE(err.find("exit 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("показание не записано"), std::string::npos) << err;
    EXPECT_NE(err.find("не записано показаний: 3\n"), std::string::npos) << err;
    EXPECT_EQ(spooled(dir / "state"), 0u);
}

// Three devices and a broker that takes the connection and never answers: one deadline for all
// of them at the start and one at the end, not one each.
class MqttOnThreeDevices : public CliOnSim {
protected:
    MqttOnThreeDevices() : CliOnSim({"--noise", "0", "--device-at", "5", "--device-at", "6", "--device-at", "7"})
    {
        env = {{"XDG_STATE_HOME", (dir / "state").string()}};
    }
};

TEST_F(MqttOnThreeDevices, ASilentBrokerCostsOneDeadlineForAllDevices)
{
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 64), 0);  // the kernel takes the connections; no one reads them
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/plant";
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"-a", "5,6,7", "read", "--count", "1", "--mqtt", url}), 1) << err;
    const auto took = std::chrono::steady_clock::now() - began;
    ::close(silent);
    // One device waits 10 s for the broker's answer and 5 s at the end; twice that is a bound a
    // loaded machine keeps and three devices one after another cannot.
    EXPECT_LT(took, 30s) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
    const std::string left = "осталось показаний: 1;";
    int devices = 0;
    for (size_t at = err.find(left); at != std::string::npos; at = err.find(left, at + 1))
        ++devices;
    EXPECT_EQ(devices, 3) << err;
}

// A spool folder another user made, with links in it to a file only root may read: refused and
// named; nothing of it is sent, nothing is written through it.
TEST_F(MqttOnSim, ASpoolFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root gives a folder to another user";
    const int port = free_port();
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port) + "/plant";
    const fs::path secret = dir / "secret";
    std::ofstream(secret) << "root only";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path hostile = dir / "state" / "varnok";
    // Where this and earlier versions keep the spool of plant/COM1/5.
    for (const char* topic : {"plant_COM1_5", "plant%2FCOM1%2F5"}) {
        const fs::path spool = hostile / "spool" / ("127.0.0.1_" + std::to_string(port)) / topic;
        fs::create_directories(spool);
        fs::create_symlink(secret, spool / "00000000000000000001.json");
        fs::create_symlink(secret, spool / "00000000000000000002.json.tmp");
    }
    for (const auto& e : fs::recursive_directory_iterator(hostile))
        ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(hostile.c_str(), 65534, 65534), 0);
    // Another's folder given as the place of the state: refused before anything is made in it.
    const fs::path theirs = dir / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    env = {{"XDG_STATE_HOME", theirs.string()}};
    EXPECT_EQ(run({"read", "--count", "1", "--mqtt", url}), 2) << err;
    EXPECT_NE(err.find("папка " + theirs.string() + " принадлежит другому пользователю (uid 65534)"), std::string::npos)
        << err;
    EXPECT_TRUE(fs::is_empty(theirs));
    env = {{"XDG_STATE_HOME", (dir / "state").string()}};
    Broker broker(broker_dir(), "allow_anonymous true\n", port);
    Subscriber sub(port, nullptr, "#");
    EXPECT_EQ(run({"read", "--count", "1", "--mqtt", url}), 2) << err;
    EXPECT_NE(err.find((hostile / "spool").string()), std::string::npos) << err;
    EXPECT_NE(err.find("принадлежит другому пользователю (uid 65534)"), std::string::npos) << err;
    EXPECT_EQ(sim.dump().at("answered"), "0");
    // A run with a spool of its own: once its reading is in, anything the first one sent is too.
    env = {{"XDG_STATE_HOME", (dir / "mine").string()}};
    EXPECT_EQ(run({"read", "--count", "1", "--mqtt", url}), 0) << err;
    ASSERT_TRUE(eventually([&] { return sub.on("plant/COM1/5/readings").size() == 1; }));
    for (const Message& m : sub.all())
        EXPECT_EQ(m.payload.find("root only"), std::string::npos) << m.topic;
    EXPECT_EQ(slurp(secret), "root only");
    EXPECT_TRUE(fs::is_symlink(hostile / "spool" / ("127.0.0.1_" + std::to_string(port)) / "plant_COM1_5" /
                               "00000000000000000002.json.tmp"));
}

// The user and the password run to the last '@', and no message quotes them.
TEST(CliMqtt, TheUserAndPasswordRunToTheLastAt)
{
    const MqttTarget a = parse_mqtt_url("mqtt://user:s3cr/et@host/p");
    EXPECT_EQ(a.user, "user");
    EXPECT_EQ(a.password, "s3cr/et");
    EXPECT_EQ(a.host, "host");
    EXPECT_EQ(a.prefix, "p");
    const MqttTarget b = parse_mqtt_url("mqtt://user:8080/secret@host/p");
    EXPECT_EQ(b.password, "8080/secret");
    EXPECT_EQ(b.host, "host");
    EXPECT_EQ(b.prefix, "p");
    const MqttTarget c = parse_mqtt_url("mqtt://u%3Ax:a@b%25c@h:1884/x%40y%2Fz/цех");
    EXPECT_EQ(c.user, "u:x");
    EXPECT_EQ(c.password, "a@b%c");
    EXPECT_EQ(c.port, 1884);
    EXPECT_EQ(c.prefix, "x@y/z/цех");
    for (const char* bad : {"mqtt://user:s3cr/et@host", "mqtt://user:s3cr%zz@host/p", "mqtt://user:s3cr/et@/p"}) {
        try {
            parse_mqtt_url(bad);
            ADD_FAILURE() << bad;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).find("s3cr"), std::string::npos) << e.what();
        }
    }
    // A prefix the broker would refuse: not UTF-8, control characters, a wildcard once decoded.
    for (const char* bad :
         {"mqtt://h/bad\xff", "mqtt://h/ctl\x01x", "mqtt://h/a%00", "mqtt://h/a%2B", "mqtt://h/\xc0\xaf",
          "mqtt://h/\xed\xa0\x80", "mqtt://h/a\xc2\x85", "mqtt://h/a%", "mqtt://h/a@b"})
        EXPECT_THROW(parse_mqtt_url(bad), UsageError) << bad;
}

TEST(CliMqtt, ATopicTheLibraryRefusesStopsTheConnectionBeingMade)
{
    const fs::path dir = fs::temp_directory_path() / ("varnok-topic-" + std::to_string(::getpid()));
    MqttTarget t;
    t.host = "127.0.0.1";
    EXPECT_THROW(MqttPublisher(t, "bad\xff/COM1/5", dir, 1 << 20), std::runtime_error);
    fs::remove_all(dir);
}

// Without HOME, or with a relative one, the spool and the settings file go to the user's home
// all the same, never to a shared folder or the current one.
TEST(CliMqtt, WithoutHomeTheSpoolIsInTheUsersHome)
{
    struct Saved {
        std::string name;
        std::optional<std::string> value;
        explicit Saved(const char* n) : name(n)
        {
            if (const char* v = std::getenv(n))
                value = v;
            ::unsetenv(n);
        }
        ~Saved()
        {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    } home("HOME"), state("XDG_STATE_HOME"), config("XDG_CONFIG_HOME");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(state_dir(), fs::path(pw->pw_dir) / ".local" / "state" / "varnok");
    // A relative HOME is no home: not the folder the tool runs in.
    ::setenv("HOME", "home", 1);
    EXPECT_EQ(state_dir(), fs::path(pw->pw_dir) / ".local" / "state" / "varnok");
    EXPECT_EQ(file_io::default_settings_path(), std::string(pw->pw_dir) + "/.config/varnok.ini");
}

TEST(CliMqtt, UrlsAndSizes)
{
    const MqttTarget t = parse_mqtt_url("mqtt://meter:p%40ss:w@broker.local:1884/plant/hall");
    EXPECT_EQ(t.user, "meter");
    EXPECT_EQ(t.password, "p@ss:w");
    EXPECT_EQ(t.host, "broker.local");
    EXPECT_EQ(t.port, 1884);
    EXPECT_EQ(t.prefix, "plant/hall");
    EXPECT_EQ(t.where(), "broker.local:1884");
    const MqttTarget s = parse_mqtt_url("mqtts://[::1]/p/");
    EXPECT_TRUE(s.tls);
    EXPECT_EQ(s.port, 8883);
    EXPECT_EQ(s.where(), "[::1]:8883");
    EXPECT_EQ(s.prefix, "p");
    EXPECT_FALSE(s.password);
    for (const char* bad : {"http://h/p", "mqtt://h", "mqtt://h/", "mqtt://h:0/p", "mqtt://h:x/p", "mqtt://:1883/p",
                            "mqtt://h/a/#", "mqtt://h/+", "mqtt://@h/p", "mqtt://u:%zz@h/p"})
        EXPECT_THROW(parse_mqtt_url(bad), UsageError) << bad;
    EXPECT_EQ(topic_level("/dev/ttyUSB0"), "_dev_ttyUSB0");
    EXPECT_EQ(topic_level("tcp://10.0.0.5:502"), "tcp___10.0.0.5_502");
    EXPECT_EQ(parse_size("10M", "x"), 10485760u);
    EXPECT_EQ(parse_size("512K", "x"), 524288u);
    EXPECT_EQ(parse_size("4096", "x"), 4096u);
    for (const char* bad : {"", "0", "-1", "10MB", "M", "1.5M", "99999999999G"})
        EXPECT_THROW(parse_size(bad, "x"), UsageError) << bad;
}

// What one message takes on this file system.
uint64_t block_of(const fs::path& dir)
{
    Spool probe(dir, 1 << 20);
    probe.push("x");
    return probe.bytes();
}

TEST(CliMqtt, TheSpoolKeepsOrderOverARestartAndDropsTheOldestPastItsSize)
{
    const fs::path dir = fs::temp_directory_path() / ("varnok-spool-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const uint64_t block = block_of(dir / "probe");
    fs::remove_all(dir);
    {
        Spool s(dir, 3 * block);
        EXPECT_EQ(s.push("aaaaaaaaaa"), 0u);
        EXPECT_EQ(s.push("bbbbbbbbbb"), 0u);
        EXPECT_THROW(Spool(dir, 30), std::runtime_error);  // one run at a time
        EXPECT_EQ(s.push("cccccccccc"), 0u);
        EXPECT_EQ(s.push("dddddddddd"), 1u);
        EXPECT_EQ(s.front()->text, "bbbbbbbbbb");
        s.pop(s.front()->seq);
        s.pop(1);  // already dropped: nothing
        EXPECT_EQ(s.size(), 2u);
        std::ofstream(dir / "00000000000000000009.json.tmp") << "half";
    }
    Spool again(dir, 1000 * block);
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(again.bytes(), 2 * block);
    EXPECT_EQ(again.front()->text, "cccccccccc");
    again.push("eeeee");
    // A link put where the next message is written aside: the message goes in, the file the
    // link points at stays as it was.
    const fs::path other = dir.string() + "-other";
    std::ofstream(other) << "other";
    fs::create_symlink(other, dir / "00000000000000000006.json.tmp");
    again.push("fffff");
    EXPECT_EQ(slurp(other), "other");
    fs::remove(other);
    again.pop(again.front()->seq);
    fs::remove(dir / "00000000000000000004.json");                      // dddddddddd, gone by hand
    std::ofstream(dir / "00000000000000000005.json", std::ios::trunc);  // eeeee, emptied
    EXPECT_EQ(again.front()->text, "fffff");
    EXPECT_EQ(again.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "00000000000000000009.json.tmp"));
    fs::remove_all(dir);
}

// A FIFO, a link, an empty file, names past the numbers' range: set aside, never waited on,
// never sent, never tried again.
TEST(CliMqtt, TheSpoolSetsAsideWhatItCannotRead)
{
    const fs::path dir = fs::temp_directory_path() / ("varnok-spool-bad-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    const fs::path outside = dir.string() + "-outside";
    std::ofstream(outside) << "outside";
    ASSERT_EQ(::mkfifo((dir / "00000000000000000001.json").c_str(), 0600), 0);
    fs::create_symlink(outside, dir / "00000000000000000002.json");
    std::ofstream(dir / "00000000000000000003.json").flush();
    std::ofstream(dir / "00000000000000000004.json") << "good";
    std::ofstream(dir / "99999999999999999999.json") << "overflow";
    std::ofstream(dir / "-1.json") << "minus";
    auto drained = std::async(std::launch::async, [&] {
        Spool s(dir, 1 << 20);
        std::vector<std::string> sent;
        while (const auto e = s.front()) {
            sent.push_back(e->text);
            s.pop(e->seq);
        }
        s.push("next");
        return sent;
    });
    if (drained.wait_for(20s) != std::future_status::ready) {
        ::close(::open((dir / "00000000000000000001.json").c_str(), O_WRONLY | O_NONBLOCK));  // let it go
        FAIL() << "waits on the FIFO";
    }
    EXPECT_EQ(drained.get(), (std::vector<std::string>{"good"}));
    for (const char* aside : {"00000000000000000001.json.bad", "00000000000000000002.json.bad",
                              "00000000000000000003.json.bad", "99999999999999999999.json.bad", "-1.json.bad"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / aside))) << aside;
    EXPECT_EQ(slurp(outside), "outside");
    Spool again(dir, 1 << 20);
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(again.front()->seq, 5u);
    fs::remove_all(dir);
    fs::remove(outside);
}

// The size is what the spool takes on the disk, not the sum of its messages' lengths.
TEST(CliMqtt, TheSpoolSizeIsTheDiskItTakes)
{
    const fs::path dir = fs::temp_directory_path() / ("varnok-spool-size-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    Spool s(dir, 64 << 10);
    for (int i = 0; i < 100; ++i)
        s.push(std::string(300, 'r'));
    uint64_t used = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st;
        if (e.path().extension() == ".json" && ::stat(e.path().c_str(), &st) == 0)
            used += std::max<uint64_t>(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size));
    }
    EXPECT_LE(used, 64u << 10);
    EXPECT_EQ(s.bytes(), used);
    fs::remove_all(dir);
}

// A folder others may write in above the spool lets them swap it: refused, unless it is sticky.
TEST(CliMqtt, TheSpoolRefusesAFolderOthersMayWriteIn)
{
    const fs::path dir = fs::temp_directory_path() / ("varnok-spool-open-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
    try {
        Spool s(dir / "q", 1 << 20);
        ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.string() + " открыта для записи другим (права 0777)"),
                  std::string::npos)
            << e.what();
    }
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
    EXPECT_NO_THROW(Spool(dir / "q", 1 << 20));
    fs::permissions(dir / "q", fs::perms::all);
    EXPECT_THROW(Spool(dir / "q", 1 << 20), std::runtime_error);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace varnok::test
