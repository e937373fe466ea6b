// Another X client that drags files, as a file manager of the desktop does: a window of its
// own that, pressed and dragged with the left button, offers the files named on its command
// line to copy, move or link, and nothing of Ferrowin's own drag type. It reports on standard
// output, a line each: "ready X Y W H" (its window on the screen, once shown), "pressed",
// "dragging", "action N" whenever the target's answer changes (Qt::DropAction values) and "ended N"
// when the drag is over; it runs on until it is ended.
//   DragPeer uri-list|uri-list-late|gnome X Y PATH…
// "uri-list" offers "text/uri-list"; "gnome" offers only "x-special/gnome-copied-files";
// "uri-list-late" offers the uri list but hands over nothing for the first two reads of it, as
// an application too slow to answer in time.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>

namespace {

class LateData final : public QMimeData {
protected:
    QVariant retrieveData(const QString& type, QMetaType wanted) const override {
        if (unanswered_ > 0) {
            --unanswered_;
            return {};
        }
        return QMimeData::retrieveData(type, wanted);
    }

private:
    mutable int unanswered_ = 2;
};

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Peer final : public QWidget {
public:
    Peer(QString offer, QStringList paths) : offer_(std::move(offer)), paths_(std::move(paths)) {
        setWindowTitle("Drag peer");
    }

protected:
    void showEvent(QShowEvent*) override {
        QTimer::singleShot(0, this, [this] {
            const QRect shown = geometry();
            report("ready " + std::to_string(shown.x()) + " " + std::to_string(shown.y()) + " " +
                   std::to_string(shown.width()) + " " + std::to_string(shown.height()));
        });
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            report("pressed");
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || started_)
            return;
        started_ = true;
        report("dragging");
        auto* drag = new QDrag(this);
        drag->setMimeData(offer().release());
        QObject::connect(drag, &QDrag::actionChanged, this,
                         [](Qt::DropAction action) { report("action " + std::to_string(action)); });
        const Qt::DropAction done =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        // The drop's data is read from this process after the drag has ended, so it lives on
        // until it is ended, as a file manager does.
        report("ended " + std::to_string(done));
    }

private:
    std::unique_ptr<QMimeData> offer() const {
        auto data = offer_ == "uri-list-late" ? std::make_unique<LateData>()
                                              : std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const auto& path : paths_)
            urls.push_back(QUrl::fromLocalFile(path));
        if (offer_ != "gnome") {
            data->setUrls(urls);
            return data;
        }
        QByteArray text = "copy";
        for (const auto& url : urls)
            text += "\n" + url.toEncoded();
        data->setData("x-special/gnome-copied-files", text);
        return data;
    }

    QString offer_;
    QStringList paths_;
    bool started_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 5)
        return 64;
    Peer peer(arguments[1], arguments.mid(4));
    peer.setGeometry(arguments[2].toInt(), arguments[3].toInt(), 200, 200);
    peer.show();
    return application.exec();
}
