/*
 * Drains the spool to the hub as a small state machine on one thread. sendNext posts a batch;
 * answered sorts the reply into acknowledged, rejected or failed, and each path comes back to
 * sendNext, at once or through the retry timer, unless the program is ending. At most one of the
 * request, the retry timer and the gather timer is active, which keeps batches from overlapping.
 * start must run first, since it makes the timers the other methods use.
 */
#include "hub_sender.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>

namespace romwell::spool {

namespace {

// What the hub said, fit for one line of a console: its "error" when it gave one, printable
// ASCII only, and short (the answer comes from the network).
std::string hub_words(const QByteArray& answer) {
  // An answer that is not JSON, or has no "error" text, gives an empty string here, so its first
  // 200 bytes are used instead.
  QString text = QJsonDocument::fromJson(answer).object().value("error").toString();
  if (text.isEmpty()) text = QString::fromUtf8(answer.left(200));
  std::string words;
  for (const QChar c : text.simplified()) {
    if (words.size() >= 160) {
      words += "...";
      break;
    }
    words += c.unicode() >= 0x20 && c.unicode() < 0x7f ? static_cast<char>(c.unicode()) : '?';
  }
  return words;
}

std::string lines(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " line" : " lines");
}

}  // namespace

// url_ and authorization_ read config_, not the moved-from parameter, so config_ must stay
// declared before them.
HubSender::HubSender(Spool& spool, HubConfig config, std::function<void(Notice)> notify,
                     std::function<void()> idle)
    : spool_(spool),
      config_(std::move(config)),
      url_(lines_url(config_.url)),
      authorization_("Bearer " + config_.token),
      notify_(std::move(notify)),
      idle_(std::move(idle)) {}

HubSender::~HubSender() = default;

void HubSender::start() {
  network_ = new QNetworkAccessManager(this);
  retry_ = new QTimer(this);
  retry_->setSingleShot(true);
  connect(retry_, &QTimer::timeout, this, [this] { sendNext(); });
  gather_ = new QTimer(this);
  gather_->setSingleShot(true);
  gather_->setInterval(kGather);
  connect(gather_, &QTimer::timeout, this, [this] { sendNext(); });
  // Files of other programs' runs that have ended since are taken over.
  rescan_ = new QTimer(this);
  rescan_->setInterval(kRescan);
  connect(rescan_, &QTimer::timeout, this, [this] {
    spool_.rescan();
    if (inFlight_ == nullptr && !retry_->isActive() && !gather_->isActive()) sendNext();
  });
  rescan_->start();
  sendNext();
}

void HubSender::wake() {
  if (inFlight_ != nullptr || retry_->isActive() || gather_->isActive()) return;
  if (ending_) return sendNext();
  gather_->start();
}

void HubSender::flushNow() {
  ending_ = true;
  gather_->stop();
  // The answer to the request in flight carries on from here: it leads to the next batch or, on
  // failure, reports idle.
  if (inFlight_ != nullptr) return;
  retry_->stop();
  sendNext();
}

void HubSender::stop() {
  rescan_->stop();
  retry_->stop();
  gather_->stop();
  if (inFlight_ != nullptr) {
    QNetworkReply* reply = std::exchange(inFlight_, nullptr);
    // abort emits finished, and the handler would then run with inFlight_ already null, so it is
    // disconnected first.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
}

std::string HubSender::kept() const {
  return lines(spool_.pendingLines()) + " kept in the spool " + spool_.folder().toStdString();
}

void HubSender::sendNext() {
  batch_ = spool_.nextBatch(limit_, kMaxBody);
  if (!batch_) {
    caughtUp();
    // Lines written from now on wake the sender; one may have come just before the arming.
    spool_.armWake();
    batch_ = spool_.nextBatch(limit_, kMaxBody);
    if (!batch_) {
      if (idle_) idle_();
      return;
    }
  }
  QNetworkRequest request(url_);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-ndjson"));
  request.setRawHeader("Authorization", authorization_);
  request.setTransferTimeout(static_cast<int>(kRequestTimeout.count()));
  // A redirect would carry the token to wherever it points: none is followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  if (!config_.caCertificates.isEmpty()) {
    // Only the given authorities: the system's are not asked (nor loaded on demand).
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(config_.caCertificates);
    request.setSslConfiguration(tls);
  }
  inFlight_ = network_->post(request, batch_->body);
  connect(inFlight_, &QNetworkReply::finished, this, [this] {
    // Cleared before the answer is handled, because answered may post the next batch and set
    // inFlight_ again.
    QNetworkReply* reply = std::exchange(inFlight_, nullptr);
    answered(reply);
    reply->deleteLater();
  });
}

void HubSender::answered(QNetworkReply* reply) {
  const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QByteArray answer = reply->readAll();
  if (!code.isValid()) {
    // stop disconnects a reply before aborting it, so a cancelled request seen here is one that
    // ran out of its 10 s.
    const std::string why = reply->error() == QNetworkReply::OperationCanceledError
                                ? "no answer within " +
                                      std::to_string(kRequestTimeout.count() / 1000) + " s"
                                : reply->errorString().toStdString();
    return failed(Failure::Unreachable, why, std::nullopt);
  }
  const int status = code.toInt();
  if (status == 200) {
    spool_.acknowledge(*batch_);
    batch_.reset();
    backoff_ = kFirstRetry;
    return sendNext();
  }
  if (status == 400 || status == 413) return rejected(status, answer);
  if (status == 401 || status == 403) {
    return failed(Failure::TokenRefused,
                  "the hub refused the station's token (" + std::to_string(status) + ")",
                  std::nullopt);
  }
  if (status == 503) {
    std::optional<std::chrono::seconds> after;
    bool ok = false;
    // Only a number of seconds is taken; a date in this header fails the conversion and leaves the
    // usual backoff.
    const int seconds = reply->rawHeader("Retry-After").trimmed().toInt(&ok);
    if (ok && seconds >= 0) after = std::chrono::seconds(seconds);
    return failed(Failure::HubBusy, "the hub cannot store now (503: " + hub_words(answer) + ")",
                  after);
  }
  failed(Failure::Unreachable,
         "answered " + std::to_string(status) + " " +
             reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString(),
         std::nullopt);
}

void HubSender::failed(Failure kind, const std::string& why,
                       std::optional<std::chrono::seconds> after) {
  batch_.reset();
  // Said only when the kind of failure changes. failing_ lasts until the spool has been emptied,
  // so a success in mid-backlog followed by the same failure stays quiet.
  if (failing_ != kind) {
    failing_ = kind;
    const std::string head = kind == Failure::Unreachable
                                 ? "hub: not reachable (" + hub_name(config_.url) + ": " + why + ")"
                                 : "hub: " + why;
    notify_(Notice{kind == Failure::TokenRefused ? Notice::Kind::TokenRefused
                   : kind == Failure::HubBusy    ? Notice::Kind::HubBusy
                                                 : Notice::Kind::Unreachable,
                   head + ", " + kept() + "; loading goes on"});
  }
  if (ending_) {
    if (idle_) idle_();
    return;
  }
  std::chrono::milliseconds wait = backoff_;
  if (after) {
    // A Retry-After of 0 becomes 1 s, and one of 900 becomes 300 s.
    wait = std::clamp<std::chrono::milliseconds>(*after, kFirstRetry, kMaxRetryAfter);
  }
  // The pauses run 1, 2, 4, 8, 16, then 30 s, since 32 is capped.
  backoff_ = std::min(backoff_ * 2, kLastRetry);
  retry_->start(wait);
}

void HubSender::rejected(int status, const QByteArray& answer) {
  Spool::Batch batch = std::move(*batch_);
  batch_.reset();
  // With 10 items and the 7th at fault, the limit drops to 5 and items 1 to 5 are stored; 6 to 10
  // are refused and it drops to 2; 6 and 7 are refused and it drops to 1; 6 is stored and 7 is
  // refused alone. A 200 on the way leaves the limit lowered.
  if (batch.items > 1) {
    // The request is refused whole: halves until the item at fault is alone.
    limit_ = std::max(1, batch.items / 2);
    return sendNext();
  }
  std::string error;
  // An item that cannot be put aside stays in the spool, and failed has it tried again after a
  // pause.
  if (!spool_.reject(batch, error)) {
    return failed(Failure::Unreachable,
                  "the rejected file " + spool_.rejectedPath().toStdString() +
                      " cannot be written: " + error,
                  std::nullopt);
  }
  limit_ = kMaxItems;
  // Said for the first refused item only: rejectSaid_ is never cleared.
  if (!std::exchange(rejectSaid_, true)) {
    notify_(Notice{Notice::Kind::Rejected,
                   "hub: the hub refused a line (" + std::to_string(status) + ": " +
                       hub_words(answer) + "); refused lines are kept aside in " +
                       spool_.rejectedPath().toStdString() + " and sending goes on"});
  }
  sendNext();
}

void HubSender::caughtUp() {
  // Only the end of an outage is reported; an ordinary empty spool says nothing.
  if (failing_ == Failure::None) return;
  failing_ = Failure::None;
  backoff_ = kFirstRetry;
  notify_(Notice{Notice::Kind::CaughtUp, "hub: caught up: every line is at the hub"});
}

}  // namespace romwell::spool
