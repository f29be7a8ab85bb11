<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="ja_JP">
<context>
    <name>Form1</name>
    <message>
        <source>ぬぴぽかり！</source>
        <translation>NupiPokari!</translation>
    </message>
    <message>
        <source>名前を入力してね♪</source>
        <translation>Dein Name♪</translation>
    </message>
    <message>
        <source>名前</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>メッセージ</source>
        <translation>Meldung</translation>
    </message>
    <message>
        <source>スタート</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>終わる？</source>
        <translation>Beenden?</translation>
    </message>
    <message>
        <source>扉 %1行%2列</source>
        <extracomment>A door&apos;s name as screen readers hear it: %1 its row, %2 its column, from 1.</extracomment>
        <translation>Tür, Reihe %1, Spalte %2</translation>
    </message>
    <message>
        <source>１位</source>
        <extracomment>The ranks of the score table, in a box of 32 pixels at 14.25 points.</extracomment>
        <translation>1.</translation>
    </message>
    <message>
        <source>２位</source>
        <translation>2.</translation>
    </message>
    <message>
        <source>３位</source>
        <translation>3.</translation>
    </message>
    <message>
        <source>４位</source>
        <translation>4.</translation>
    </message>
    <message>
        <source>５位</source>
        <translation>5.</translation>
    </message>
    <message>
        <source>ゲーム</source>
        <translation>Spiel</translation>
    </message>
    <message>
        <source>初級</source>
        <translation>Anfänger</translation>
    </message>
    <message>
        <source>中級</source>
        <translation>Fortgeschritten</translation>
    </message>
    <message>
        <source>上級</source>
        <translation>Profi</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>まだまだあまいぜ・・・</source>
        <translation>Zu langsam, viel zu langsam …</translation>
    </message>
    <message>
        <source>もう怒ったぞ！！</source>
        <translation>Jetzt bin ich sauer!!</translation>
    </message>
    <message numerus="yes">
        <source>あなたが助けたヌピは%n匹です｡
得点は%1です。今までの最高得点です。</source>
        <extracomment>The result of a game that beat the best score so far. %n: the nupis saved, %1: the score. Two lines that fit the message box.</extracomment>
        <translation>
            <numerusform>Du hast %n Nupi gerettet.
Punkte: %1 – neuer Rekord!</numerusform>
            <numerusform>Du hast %n Nupis gerettet.
Punkte: %1 – neuer Rekord!</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>あなたが助けたヌピは%n匹です｡
得点は%1です</source>
        <extracomment>The result of a game. %n: the nupis saved, %1: the score, which may be negative. Two lines that fit the message box.</extracomment>
        <translation>
            <numerusform>Du hast %n Nupi gerettet.
Punkte: %1.</numerusform>
            <numerusform>Du hast %n Nupis gerettet.
Punkte: %1.</numerusform>
        </translation>
    </message>
    <message>
        <source>今たたいても意味ないよ？</source>
        <translation>Gerade bringt Hauen nichts!</translation>
    </message>
    <message>
        <source>ぬぴは正気に返った。</source>
        <translation>Das Nupi ist wieder bei Sinnen.</translation>
    </message>
    <message>
        <source>ケッケッケッはずしたな・・・</source>
        <translation>Hehehe, daneben …</translation>
    </message>
    <message numerus="yes">
        <source>%1点</source>
        <extracomment>A row&apos;s score as screen readers hear it; %1 may be negative.</extracomment>
        <translation>
            <numerusform>%1 Punkt</numerusform>
            <numerusform>%1 Punkte</numerusform>
        </translation>
    </message>
    <message>
        <source>書き込み失敗</source>
        <translation>Speichern fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>PictureBox</name>
    <message>
        <source>閉じた扉</source>
        <translation>Geschlossene Tür</translation>
    </message>
    <message>
        <source>ヌピ</source>
        <translation>Nupi</translation>
    </message>
    <message>
        <source>正気に返ったヌピ</source>
        <translation>Gerettetes Nupi</translation>
    </message>
    <message>
        <source>%1（%2キー）</source>
        <extracomment>A door&apos;s description: %1 what it shows, %2 the key that hits it.</extracomment>
        <translation>%1 (Taste %2)</translation>
    </message>
</context>
</TS>
