/*
 * Wraps one libmosquitto client driven by the owner's poll loop rather than by a library thread.
 * Connect starts an asynchronous MQTT 5 connection, Service polls the socket with a wake
 * descriptor and runs reads, writes and the library's periodic work, and Publish queues QoS 1
 * messages. The library's callbacks run inside those reads and writes and move the state between
 * Connecting, Connected and Failed. A failure only records its reason and sets m_lostPending; the
 * next Service destroys the client and then reports the reason through the lost callback, so the
 * client is never freed inside a library call.
 */
#include "MqttClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// mosquitto_lib_init runs once per process, however many clients are made.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Common socket errors get plain words; any other errno falls back to strerror.
std::string ErrnoWords(int e) {
    switch (e) {
    case ECONNREFUSED:
        return "连接被拒绝（服务器未在该端口监听）";
    case ETIMEDOUT:
        return "连接超时";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
        return "网络不可达";
    case ECONNRESET:
    case EPIPE:
        return "连接被服务器断开";
    default:
        return std::string("网络错误：") + std::strerror(e);
    }
}

} // namespace

MqttClient::MqttClient() {
    InitLibrary();
}

MqttClient::~MqttClient() {
    Drop();
}

std::string MqttClient::ConnackWords(int code) {
    // MQTT 3.1.1's codes, then MQTT 5's reason codes for the same refusals.
    switch (code) {
    // Values 1 to 5 are MQTT 3.1.1 CONNACK codes, while MQTT 5 refusals are 128 and above, so the
    // two sets share the switch without clashing.
    case 1:
        return "服务器不支持此协议版本";
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        return "服务器不支持 MQTT 5";
    case 2:
    case MQTT_RC_CLIENTID_NOT_VALID:
        return "服务器拒绝了客户端标识";
    case 3:
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
        return "服务器暂不可用";
    case 4:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return "用户名或密码错误";
    case 5:
    case MQTT_RC_NOT_AUTHORIZED:
        return "未获授权（用户名或密码被拒绝）";
    case MQTT_RC_BANNED:
        return "服务器禁止此客户端连接";
    case MQTT_RC_CONNECTION_RATE_EXCEEDED:
        return "连接过于频繁，服务器拒绝";
    default:
        return "服务器拒绝连接（代码 " + std::to_string(code) + "）";
    }
}

std::string MqttClient::PubackWords(int reason) {
    switch (reason) {
    case MQTT_RC_NOT_AUTHORIZED:
        return "服务器拒绝发布: 未获授权（服务器的访问控制不允许此用户写该主题，USER 应与 STATION 相同）";
    case MQTT_RC_TOPIC_NAME_INVALID:
        return "服务器拒绝发布: 主题名无效";
    case MQTT_RC_PACKET_TOO_LARGE:
        return "服务器拒绝发布: 消息过大";
    case MQTT_RC_QUOTA_EXCEEDED:
        return "服务器拒绝发布: 配额已满";
    default:
        return "服务器拒绝发布（代码 " + std::to_string(reason) + "）";
    }
}

// savedErrno is read only for MOSQ_ERR_ERRNO; callers take errno right after the failing call,
// before later calls can overwrite it.
std::string MqttClient::ErrorWords(int code, int savedErrno) {
    switch (code) {
    case MOSQ_ERR_ERRNO:
        return ErrnoWords(savedErrno);
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
        return "找不到主机";
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
        return "与服务器的连接断开";
    case MOSQ_ERR_KEEPALIVE:
        return "服务器无响应（心跳超时）";
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return "TLS 握手失败（服务器证书未通过验证，或证书文件不可用）";
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
        return "协议错误";
    case MOSQ_ERR_NOMEM:
        return "内存不足";
    case MOSQ_ERR_CONN_REFUSED:
    case MOSQ_ERR_AUTH:
        return "服务器拒绝连接";
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
        return "消息过大";
    default:
        return std::string("MQTT 错误：") + mosquitto_strerror(code);
    }
}

bool MqttClient::Connect(const MqttConnectOptions& o) {
    // Any earlier client is destroyed first, so Connect may be called again after a failure.
    Drop();
    m_host = o.host;
    m_state = State::Connecting;
    m_reason.clear();
    m_lostPending = false;
    // The user pointer is this object, which the static callbacks cast back; a clean session is
    // asked for unless keepSession is set.
    m_mosq = mosquitto_new(o.clientId.c_str(), !o.keepSession, this);
    if (!m_mosq) {
        Fail(o.clientId.empty() ? "客户端标识为空" : "无法创建 MQTT 客户端");
        Drop();
        return false;
    }
    mosquitto_connect_callback_set(m_mosq, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::OnDisconnect);
    mosquitto_publish_v5_callback_set(m_mosq, &MqttClient::OnPublish);
    // MQTT 5, so that a message the broker refuses (its access rules) comes back refused: under
    // 3.1.1 it is acknowledged and dropped, and the row would pass as published.
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // The owner bounds what is in flight; libmosquitto's own bound would only queue behind it.
    mosquitto_max_inflight_messages_set(m_mosq, 0);
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    int rc = MOSQ_ERR_SUCCESS;
    if (!o.user.empty()) {
        rc = mosquitto_username_pw_set(m_mosq, o.user.c_str(), o.password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && !o.willTopic.empty()) {
        // The will goes at QoS 1 and is retained.
        rc = mosquitto_will_set(m_mosq, o.willTopic.c_str(), static_cast<int>(o.willPayload.size()),
                                o.willPayload.data(), 1, true);
    }
    if (rc == MOSQ_ERR_SUCCESS && !o.caFile.empty()) {
        rc = mosquitto_tls_set(m_mosq, o.caFile.c_str(), nullptr,
                               o.certFile.empty() ? nullptr : o.certFile.c_str(),
                               o.keyFile.empty() ? nullptr : o.keyFile.c_str(), nullptr);
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_opts_set(m_mosq, 1, nullptr, nullptr); // the server is verified
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            Fail("TLS 设置无效（CA、证书或密钥文件不可读或不匹配）");
            Drop();
            return false;
        }
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        // Cleared so that a failure setting no errno reads as 0 rather than as an older error.
        errno = 0;
        rc = mosquitto_connect_async(m_mosq, o.host.c_str(), o.port, o.keepaliveS);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        const int e = errno;
        std::string words = ErrorWords(rc, e);
        // Lookup failures name the host that could not be found.
        if (rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_LOOKUP) {
            words += " " + o.host;
        }
        Fail(words);
        Drop();
        return false;
    }
    // Service fails the connection if no CONNACK has arrived by this time.
    m_connectDeadline = Clock::now() + std::chrono::milliseconds(o.connectTimeoutMs);
    return true;
}

void MqttClient::Service(int timeoutMs, int wakeFd) {
    // The socket is -1 while the client has no connection.
    const int sock = m_mosq ? mosquitto_socket(m_mosq) : -1;
    // A client in Connecting or Connected whose socket is gone has lost its connection.
    if (m_mosq && sock < 0 && (m_state == State::Connecting || m_state == State::Connected)) {
        Fail(ErrorWords(MOSQ_ERR_CONN_LOST, 0));
    }
    if (m_state == State::Connecting) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_connectDeadline - Clock::now());
        // While connecting, the wait stops at the deadline: 5000 ms asked with 300 ms left gives
        // 300, and a passed deadline gives 0.
        timeoutMs = std::max(0, std::min<int>(timeoutMs, static_cast<int>(left.count())));
    }
    // poll ignores the -1 slot, so with no socket or with a loss pending only the wake descriptor
    // is watched, and a pending loss makes the poll return at once.
    pollfd fds[2] = {{-1, 0, 0}, {wakeFd, POLLIN, 0}};
    if (!m_lostPending && sock >= 0) {
        fds[0].fd = sock;
        fds[0].events = static_cast<short>(POLLIN | (mosquitto_want_write(m_mosq) ? POLLOUT : 0));
    }
    // The keepalive is checked at least once a second.
    const int r = poll(fds, 2, m_lostPending ? 0 : std::min(timeoutMs, 1000));
    // Reads and writes run only when the socket reported events and no failure is pending.
    if (r > 0 && fds[0].revents && !m_lostPending) {
        int rc = MOSQ_ERR_SUCCESS;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            // Our TCP acknowledgement goes out at once rather than up to 40 ms later: a broker
            // that leaves Nagle's algorithm on holds each further PUBACK until it comes.
            const int on = 1;
            setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            errno = 0;
            rc = mosquitto_loop_read(m_mosq, 100);
        }
        // The read may have run a callback that failed the connection, hence the second look at
        // m_lostPending before writing.
        if (rc == MOSQ_ERR_SUCCESS && !m_lostPending && (fds[0].revents & POLLOUT)) {
            errno = 0;
            rc = mosquitto_loop_write(m_mosq, 100);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            Fail(ErrorWords(rc, errno));
        }
    }
    if (m_mosq && !m_lostPending) {
        // A write the socket took only in part is finished here, so that small messages do not
        // wait for the next poll's POLLOUT.
        if (m_state == State::Connected && mosquitto_want_write(m_mosq)) {
            errno = 0;
            const int rc = mosquitto_loop_write(m_mosq, 100);
            if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
                Fail(ErrorWords(rc, errno));
            }
        }
        if (!m_lostPending) {
            // The library's periodic work, such as keepalive, which can itself end in
            // OnDisconnect.
            mosquitto_loop_misc(m_mosq);
        }
    }
    // The deadline is checked after the read, so a CONNACK that arrived during this call still
    // counts.
    if (m_state == State::Connecting && !m_lostPending && Clock::now() >= m_connectDeadline) {
        Fail("连接超时（服务器无应答）");
    }
    // The flag is cleared and the client destroyed before the owner hears of the loss, so a lost
    // callback that calls Connect starts from an empty client.
    if (m_lostPending) {
        m_lostPending = false;
        Drop();
        if (m_callbacks.lost) {
            m_callbacks.lost(m_reason);
        }
    }
}

// Returns the message id, or 0 when nothing was queued.
int MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!m_mosq || m_state != State::Connected || m_lostPending) {
        m_reason = "未连接";
        return 0;
    }
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        const int e = errno;
        // Only connection errors fail the client; other refusals leave it connected and return 0.
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO) {
            Fail(ErrorWords(rc, e));
        }
        return 0;
    }
    return mid;
}

void MqttClient::Disconnect() {
    // DISCONNECT is sent only on an established connection; in any other state the client is just
    // destroyed.
    if (m_mosq && m_state == State::Connected) {
        mosquitto_disconnect(m_mosq);
        // The DISCONNECT packet goes out now, while the socket is still ours.
        mosquitto_loop_write(m_mosq, 1);
    }
    Drop();
    // Idle rather than Failed, with no loss pending, so no lost callback follows a disconnect the
    // owner asked for.
    m_state = State::Idle;
    m_lostPending = false;
}

bool MqttClient::WantWrite() const {
    return m_mosq && mosquitto_want_write(m_mosq);
}

void MqttClient::Fail(const std::string& reason) {
    // The first reason wins: once Failed, later reasons are dropped.
    if (m_state == State::Failed) {
        return;
    }
    // Compares with the words of a lost connection, so a cut during the handshake gets its own
    // hint.
    if (m_state == State::Connecting && reason == ErrorWords(MOSQ_ERR_CONN_LOST, 0)) {
        // Cut before the broker's answer: most often a plain client on a TLS port or the reverse.
        m_state = State::Failed;
        m_reason = "服务器在应答前断开了连接（端口或 TLS 设置是否与服务器一致？）";
        m_lostPending = true;
        return;
    }
    m_state = State::Failed;
    m_reason = reason;
    m_lostPending = true;
}

void MqttClient::Drop() {
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
}

// rc is the broker's CONNACK code; a late success after a time-out or failure is ignored because
// the state is no longer Connecting.
void MqttClient::OnConnect(mosquitto*, void* self, int rc) {
    auto* c = static_cast<MqttClient*>(self);
    if (rc != 0) {
        c->Fail(ConnackWords(rc));
        return;
    }
    if (c->m_state != State::Connecting) {
        return;
    }
    c->m_state = State::Connected;
    if (c->m_callbacks.connected) {
        c->m_callbacks.connected();
    }
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc) {
    auto* c = static_cast<MqttClient*>(self);
    // Even a clean disconnect counts as a loss and reaches the owner through the lost callback.
    c->Fail(rc == MOSQ_ERR_SUCCESS ? std::string("已断开") : ErrorWords(rc, errno));
}

void MqttClient::OnPublish(mosquitto* mosq, void* self, int mid, int reason, const mosquitto_property*) {
    auto* c = static_cast<MqttClient*>(self);
    // In MQTT 5, reason codes of 128 and above mean the message was refused.
    if (reason >= MQTT_RC_UNSPECIFIED) {
        // Not delivered: the connection ends so that nothing after it passes as done either, and
        // the owner sends again from what was acknowledged before.
        c->Fail(PubackWords(reason));
        mosquitto_disconnect(mosq);
        return;
    }
    // Acknowledgements count only while connected, so none reaches the owner after a failure.
    if (c->m_state == State::Connected && c->m_callbacks.acked) {
        c->m_callbacks.acked(mid);
    }
}
