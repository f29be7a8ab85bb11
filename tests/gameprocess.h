#pragma once

#include <QElapsedTimer>
#include <QProcess>

// A game window in a process of its own (scoresaver play), which runs and ends as the game does
// and records the results it is told to.
class GameProcess
{
public:
    GameProcess() { m_process.setProcessChannelMode(QProcess::SeparateChannels); }
    ~GameProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Starts it on folder, with closeMs for its last try.
    bool start(const QString &folder, int closeMs,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(SCORESAVER_PATH, {"play", folder, QString::number(closeMs)});
        return m_process.waitForStarted();
    }
    // Sends a command ("record 70 P", "wait", "quit") and waits until it prints reply, unless
    // reply is empty; false when the reply did not come.
    bool ask(const QByteArray &command, const QByteArray &reply = {}, int timeoutMs = 30000)
    {
        const qsizetype before = lines(reply);
        if (m_process.write(command + '\n') <= 0 || !m_process.waitForBytesWritten())
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!reply.isEmpty() && lines(reply) == before) {
            if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(20);
        }
        return true;
    }
    // How many times it printed line.
    qsizetype lines(const QByteArray &line)
    {
        m_output += m_process.readAllStandardOutput();
        return ('\n' + m_output).count('\n' + line + '\n');
    }
    // What it wrote to its error output so far.
    QByteArray errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }
    QProcess &process() { return m_process; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_errors;
};
