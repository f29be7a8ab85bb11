<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="ja_JP">
<context>
    <name>Form1</name>
    <message>
        <source>ぬぴぽかり！</source>
        <translation>NupiPokari&#xa0;!</translation>
    </message>
    <message>
        <source>名前を入力してね♪</source>
        <translation>Ton nom ici♪</translation>
    </message>
    <message>
        <source>名前</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>メッセージ</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>スタート</source>
        <translation>Jouer</translation>
    </message>
    <message>
        <source>終わる？</source>
        <translation>Quitter&#xa0;?</translation>
    </message>
    <message>
        <source>扉 %1行%2列</source>
        <extracomment>A door&apos;s name as screen readers hear it: %1 its row, %2 its column, from 1.</extracomment>
        <translation>Porte, rangée %1, colonne %2</translation>
    </message>
    <message>
        <source>１位</source>
        <extracomment>The ranks of the score table, in a box of 32 pixels at 14.25 points.</extracomment>
        <translation>1er</translation>
    </message>
    <message>
        <source>２位</source>
        <translation>2e</translation>
    </message>
    <message>
        <source>３位</source>
        <translation>3e</translation>
    </message>
    <message>
        <source>４位</source>
        <translation>4e</translation>
    </message>
    <message>
        <source>５位</source>
        <translation>5e</translation>
    </message>
    <message>
        <source>ゲーム</source>
        <translation>Jeu</translation>
    </message>
    <message>
        <source>初級</source>
        <translation>Débutant</translation>
    </message>
    <message>
        <source>中級</source>
        <translation>Confirmé</translation>
    </message>
    <message>
        <source>上級</source>
        <translation>Expert</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>まだまだあまいぜ・・・</source>
        <translation>Trop lent, bien trop lent…</translation>
    </message>
    <message>
        <source>もう怒ったぞ！！</source>
        <translation>Là, je suis fâché&#xa0;!!</translation>
    </message>
    <message numerus="yes">
        <source>あなたが助けたヌピは%n匹です｡
得点は%1です。今までの最高得点です。</source>
        <extracomment>The result of a game that beat the best score so far. %n: the nupis saved, %1: the score. Two lines that fit the message box.</extracomment>
        <translation>
            <numerusform>Tu as sauvé %n nupi.
Score&#xa0;: %1, ton record&#xa0;!</numerusform>
            <numerusform>Tu as sauvé %n nupis.
Score&#xa0;: %1, ton record&#xa0;!</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>あなたが助けたヌピは%n匹です｡
得点は%1です</source>
        <extracomment>The result of a game. %n: the nupis saved, %1: the score, which may be negative. Two lines that fit the message box.</extracomment>
        <translation>
            <numerusform>Tu as sauvé %n nupi.
Score&#xa0;: %1.</numerusform>
            <numerusform>Tu as sauvé %n nupis.
Score&#xa0;: %1.</numerusform>
        </translation>
    </message>
    <message>
        <source>今たたいても意味ないよ？</source>
        <translation>Taper maintenant ne sert à rien&#xa0;!</translation>
    </message>
    <message>
        <source>ぬぴは正気に返った。</source>
        <translation>Le nupi a retrouvé ses esprits.</translation>
    </message>
    <message>
        <source>ケッケッケッはずしたな・・・</source>
        <translation>Hé hé hé, raté…</translation>
    </message>
    <message numerus="yes">
        <source>%1点</source>
        <extracomment>A row&apos;s score as screen readers hear it; %1 may be negative.</extracomment>
        <translation>
            <numerusform>%1 point</numerusform>
            <numerusform>%1 points</numerusform>
        </translation>
    </message>
    <message>
        <source>書き込み失敗</source>
        <translation>Échec de l’enregistrement</translation>
    </message>
</context>
<context>
    <name>PictureBox</name>
    <message>
        <source>閉じた扉</source>
        <translation>Porte fermée</translation>
    </message>
    <message>
        <source>ヌピ</source>
        <translation>Nupi</translation>
    </message>
    <message>
        <source>正気に返ったヌピ</source>
        <translation>Nupi sauvé</translation>
    </message>
    <message>
        <source>%1（%2キー）</source>
        <extracomment>A door&apos;s description: %1 what it shows, %2 the key that hits it.</extracomment>
        <translation>%1 (touche %2)</translation>
    </message>
</context>
</TS>
