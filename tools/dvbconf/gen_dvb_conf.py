#!/usr/bin/env python3
"""Writes test fixtures of the DVB configuration file into a directory.

  gen_dvb_conf.py OUTDIR

OUTDIR/dvb-conf.xml       every element of the four sections,
                          each with a value other than its default
OUTDIR/accepted/*.xml     further documents the reader accepts
OUTDIR/rejected/*.xml     documents the reader refuses as a whole (root, version, syntax)

The well-formed files are checked by the tests with `xmllint --noout`.
"""
import os
import sys

SYSTEM = """\
  <system>
    <timeZone>-5</timeZone>
    <operator>TAVRIX</operator>
    <platform>st7105</platform>
    <incompressibleExt>JPG, png;movie.GIF</incompressibleExt>
    <startMode>appmanager</startMode>
    <userPasswd>0123456789abcdefghijklmnopqrstuvwxyz</userPasswd>
    <resolution>720P_50</resolution>
    <areacode>0755</areacode>
    <aspectControl>4</aspectControl>
    <audioCoding>
      <codingType>mpeg2, ac3,AAC</codingType>
      <priority>AC3,MPEG1</priority>
    </audioCoding>
    <videoCoding>
      <codingType>H264,MPEG2</codingType>
      <priority>H265, mpeg1</priority>
    </videoCoding>
  </system>
"""

IPNETWORK = """\
  <ipNetwork>
    <networkSetting>
      <connectType>PPPoE</connectType>
      <DHCPEnable>yes</DHCPEnable>
      <autoconnect>yes</autoconnect>
    </networkSetting>
    <audienceRating>
      <downloadServerIp>192.168.100.200.12345</downloadServerIp>
      <downloadServerPort>8080</downloadServerPort>
      <name>rating</name>
    </audienceRating>
    <stbRemoteManager>
      <acsUrl>http://acs.example/acs</acsUrl>
      <acsBackupUrl>http://acs2.example/acs</acsBackupUrl>
    </stbRemoteManager>
    <loader>
      <filePath>http://loader.example/a.bin</filePath>
      <backupFilePath>http://loader2.example/a.bin</backupFilePath>
      <downloadtimeout>30s</downloadtimeout>
    </loader>
    <tunerproxy>
      <ip>10.0.0.9</ip>
      <port>7000</port>
    </tunerproxy>
    <monitorInfo>
      <interval><loader>120</loader></interval>
      <remindTimes><loader>5</loader></remindTimes>
    </monitorInfo>
    <VOIP>
      <SIPServerInfo>
        <address>192.168.100.200:5060</address>
        <UDPPort>5060</UDPPort>
        <TCPPort>5061</TCPPort>
      </SIPServerInfo>
      <MSRPServerInfo>
        <address>10.1.1.2</address>
        <TCPPort>2855</TCPPort>
      </MSRPServerInfo>
      <XCAPServerInfo>
        <address>10.1.1.3</address>
        <TCPPort>8090</TCPPort>
      </XCAPServerInfo>
      <MCUURI>sip:mcu@example</MCUURI>
    </VOIP>
    <VOIPUDPPort>6000</VOIPUDPPort>
  </ipNetwork>
"""

DVBNETWORK = """\
  <dvbNetwork>
    <networkType>SATELLITE</networkType>
    <searchDelivery>
      <searchBasicInfo>
        <mainFrequency>474M, 6.9M, QAM256</mainFrequency>
        <searchMode>logic</searchMode>
        <orbitalPosition>105.5</orbitalPosition>
        <westEastFlag>1</westEastFlag>
        <polarization>vertical</polarization>
      </searchBasicInfo>
      <defaultSearchDelivery>
        <frequency>482M</frequency>
        <TSId>SDT</TSId>
        <ONId>NIT</ONId>
        <serviceId>SDT</serviceId>
        <BAT>check</BAT>
        <PAT>no</PAT>
      </defaultSearchDelivery>
      <specialSearchDelivery type="skip">
        <frequency>490M</frequency>
      </specialSearchDelivery>
      <specialSearchDelivery type="backMainFreq-and-more">
        <frequency>498M</frequency>
        <serviceId>NIT</serviceId>
        <TDT>check</TDT>
        <OtherPF>check</OtherPF>
      </specialSearchDelivery>
      <fullSearchDelivery>
        <frequencyBand>
          <beginFrequency>52.5M</beginFrequency>
          <endFrequency>858000K</endFrequency>
          <step>159999</step>
        </frequencyBand>
        <frequencyBand>
          <beginFrequency>110M</beginFrequency>
          <endFrequency>862M</endFrequency>
          <step>160000</step>
        </frequencyBand>
      </fullSearchDelivery>
      <EITStartDelivery>
        <frequency>506M</frequency>
        <actualPF>check</actualPF>
        <otherPF>check</otherPF>
        <actualSchedule>no</actualSchedule>
        <otherSchedule>check</otherSchedule>
        <matchMode>3</matchMode>
        <timeout>12</timeout>
      </EITStartDelivery>
      <tableTimeout>
        <AITTimeout>20s</AITTimeout>
        <BATTimeout>25</BATTimeout>
        <CATTimeout>121s</CATTimeout>
        <EITPFTimeout>150000ms</EITPFTimeout>
        <EITScheduleTimeout>1999ms</EITScheduleTimeout>
        <NITActualTimeout>12</NITActualTimeout>
        <NITOtherTimeout>40</NITOtherTimeout>
        <PATTimeout>100ms</PATTimeout>
        <PMTTimeout>99ms</PMTTimeout>
        <SDTActualTimeout>9s</SDTActualTimeout>
        <SDTOtherTimeout>180s</SDTOtherTimeout>
        <TDTTimeout>240s</TDTTimeout>
        <TOTTimeout>241s</TOTTimeout>
      </tableTimeout>
    </searchDelivery>
    <startUpOption>
      <ADDelivery><frequency>259M,6.875M,64-QAM</frequency></ADDelivery>
      <BATDelivery><frequency>259M 6875k QAM64</frequency></BATDelivery>
      <BATDelivery><frequency>267M;6.875M;QAM128</frequency></BATDelivery>
      <BATDelivery><frequency>275M,6.875M,QAM64</frequency></BATDelivery>
      <EITDelivery>
        <frequency>283M,6.875M,QAM64</frequency>
        <actualPF>no</actualPF>
        <otherSchedule>check</otherSchedule>
        <matchMode>1</matchMode>
        <timeout>7</timeout>
      </EITDelivery>
      <loaderDelivery>
        <frequency>291M,6.875M,QAM64</frequency>
        <pid>0x1FFF</pid>
        <tableid>254</tableid>
      </loaderDelivery>
      <NITDelivery type="skip"><frequency>299M</frequency></NITDelivery>
      <NITDelivery><frequency>307M,6.875M,QAM64</frequency></NITDelivery>
      <timeShiftDelivery>
        <frequency>315M,6.875M,QAM16</frequency>
        <pid>100</pid>
        <tableid>200</tableid>
      </timeShiftDelivery>
      <checkTDTTOT>no</checkTDTTOT>
      <loaderUpgrade>check</loaderUpgrade>
      <receiveNITData>no</receiveNITData>
      <receiveVODData>check</receiveVODData>
    </startUpOption>
    <warmStartOption>
      <NITDelivery><frequency>323M,6.875M,QAM64</frequency></NITDelivery>
      <receiveNITData>check</receiveNITData>
    </warmStartOption>
    <monitorTable>
      <interval>
        <AIT>2h</AIT>
        <BAT>90</BAT>
        <EIT>30s</EIT>
        <loader>480m</loader>
        <NITActual>45</NITActual>
        <PAT>15</PAT>
        <TDT>20</TDT>
        <TOT>25</TOT>
      </interval>
      <remindTimes>
        <AIT>1</AIT>
        <BAT>2</BAT>
        <EIT>4</EIT>
        <loader>0x10</loader>
        <NITActual>5</NITActual>
        <PAT>6</PAT>
        <TDT>7</TDT>
        <TOT>8</TOT>
      </remindTimes>
      <defaultDelivery>
        <frequency>331M</frequency>
        <AIT>no</AIT>
        <BAT>check</BAT>
        <EIT>check</EIT>
        <NITActual>check</NITActual>
        <PAT>no</PAT>
        <TDT>check</TDT>
        <TOT>check</TOT>
      </defaultDelivery>
      <specialDelivery>
        <frequency>339M</frequency>
        <AIT>maybe</AIT>
        <TOT>maybe</TOT>
      </specialDelivery>
      <startUpOption/>
    </monitorTable>
    <streamTypeMapping>
      <streamType value="3"><codingFormat>mp3</codingFormat></streamType>
      <streamType value="27"><codingFormat>H264</codingFormat></streamType>
      <streamType value="385"><codingFormat>Opus</codingFormat><type>audio</type></streamType>
      <streamType value="6"><type>audio</type></streamType>
    </streamTypeMapping>
    <serviceTypeMapping>
      <serviceType value="1"><dataType>tv</dataType><isHD>0</isHD></serviceType>
      <serviceType value="25"><dataType>TV</dataType><isHD>1</isHD><isHide>1</isHide></serviceType>
      <serviceType value="12"><dataType>HOLOGRAM</dataType></serviceType>
    </serviceTypeMapping>
  </dvbNetwork>
"""

APPLICATIONSET = """\
  <applicationSet>
    <channelArrange>
      <firstChannelNum><all>10</all><audio>500</audio><video>20</video><oc>900</oc></firstChannelNum>
      <audioBouquetId>7, 8</audioBouquetId>
      <zoneBouquet>100,200;300</zoneBouquet>
      <logicChannelBouquetId>11 12 13</logicChannelBouquetId>
      <channelList>logicChannel,serviceName;HD</channelList>
      <channelLoop>bouquetId</channelLoop>
      <retainLogicChannel>0</retainLogicChannel>
      <manualSearchSortMode>last</manualSearchSortMode>
    </channelArrange>
    <channelOperate>
      <playlistInfoControl>1</playlistInfoControl>
      <channelOperateRange>watchTV,EPG</channelOperateRange>
      <channelchangeTimeout>800</channelchangeTimeout>
      <channelSoundFile>check</channelSoundFile>
      <cancelMute>0</cancelMute>
      <volumeOperateRange>global</volumeOperateRange>
      <volumeStep>4</volumeStep>
      <volumeDefaultValue>40</volumeDefaultValue>
      <muteOperateRange>global</muteOperateRange>
      <soundControlRange>1</soundControlRange>
      <soundModeControlRange>1</soundModeControlRange>
      <subtitleLanguageControlRange>1</subtitleLanguageControlRange>
      <languageControlRange>1</languageControlRange>
      <soundXmlTimeout>3000</soundXmlTimeout>
      <subtitleDefaultLanguage>chi eng english fre</subtitleDefaultLanguage>
    </channelOperate>
    <level1Key>1,2,3</level1Key>
    <EPGCache>
      <EITUpdatePeriod>0:00-6:00,18:30-24:00</EITUpdatePeriod>
      <sectionCacheDays>7</sectionCacheDays>
      <days>3</days>
      <size>100</size>
    </EPGCache>
    <fileDownload>
      <ocSavePath>c:/oc/</ocSavePath>
      <videoSavePath>c:/video/</videoSavePath>
      <bookmarkPath>c:/bookmark/</bookmarkPath>
      <uiSavePath>c:/ui/</uiSavePath>
      <pushVODReadyRate>90</pushVODReadyRate>
    </fileDownload>
    <followTablePid>4000</followTablePid>
    <hotkey>
      <irkey>13, 1, OK key</irkey>
      <irkey>27,2,Back</irkey>
    </hotkey>
    <AD><startMode>yes</startMode></AD>
    <IME>
      <closeSwitchIme>yes</closeSwitchIme>
      <inPasswordShow>1</inPasswordShow>
      <moveCloseIme>no</moveCloseIme>
      <useDbcSbcCase>yes</useDbcSbcCase>
      <upDownNotAnswer>2</upDownNotAnswer>
      <defaultIme>pinyin</defaultIme>
      <dbcsymbol>dbc</dbcsymbol>
      <dsbcsymbol>dsbc</dsbcsymbol>
      <sbcsymbol>sbc</sbcsymbol>
      <fontType>ttf</fontType>
      <keyStartImeValue>12</keyStartImeValue>
      <switchSymbolValue>13</switchSymbolValue>
    </IME>
    <mails><maxMailNum>30</maxMailNum></mails>
    <mosaic><monitor>1500ms</monitor></mosaic>
    <multiInput><inputModeList>abc,123</inputModeList></multiInput>
    <objectManagement>
      <priority>
        <iconloading>1</iconloading><mute>2</mute><volume>4</volume><input>5</input>
        <channelNum>6</channelNum><playlist>7</playlist><topOSD>8</topOSD><bottomOSD>1</bottomOSD>
        <CardID>2</CardID><Email>4</Email><softKeyboard>5</softKeyboard><infobar>6</infobar>
        <buyMessage>7</buyMessage><IPPV>257</IPPV><overlay>9</overlay><pagewigdet>2</pagewigdet>
      </priority>
    </objectManagement>
    <pushMail>
      <cacheDistribution>40,60</cacheDistribution>
      <maxMessageNum>0,500</maxMessageNum>
      <PID>300</PID>
      <percentageOfBasicCache>20</percentageOfBasicCache>
    </pushMail>
    <pvr>
      <normal><pvrDirPath>e:/rec/</pvrDirPath><totalSize>4096</totalSize></normal>
      <timeShift><pvrDirPath>e:/ts/</pvrDirPath><totalSize>1024</totalSize></timeShift>
      <recordNumInSameTime>2</recordNumInSameTime>
    </pvr>
    <QOS>
      <authURL>http://qos.example/auth</authURL>
      <bitRateR3>2000</bitRateR3>
      <HD_BitRateR1>8000</HD_BitRateR1>
      <framesLostR2>5</framesLostR2>
      <packetsLostR4>6</packetsLostR4>
      <HD_PacketsLostR5>7</HD_PacketsLostR5>
      <pppoeID>dsl-user</pppoeID>
      <pppoePassword>dsl-pass</pppoePassword>
      <serverUrl>http://qos.example/</serverUrl>
      <statInfo>all</statInfo>
      <userID>qos-user</userID>
      <userIDPassword>qos-pass</userIDPassword>
      <recordInterval>10</recordInterval>
      <statInterval>60</statInterval>
      <uploadInterval>600</uploadInterval>
    </QOS>
    <SAS>
      <bootSwitch>httpWeb</bootSwitch>
      <bootChannel>474M,6.875M,QAM64,100</bootChannel>
      <backBootChannel>482M,6.9M,QAM256,200</backBootChannel>
      <httpServerPath>http://boot.example/</httpServerPath>
    </SAS>
    <brl>
      <startFrequency>411M,6.875M,QAM64,7</startFrequency>
      <startFrequency>419M,6.875M,QAM128,8</startFrequency>
    </brl>
    <BCT>
      <frequency>474M,6.875M,64QAM;482M,6.875M,QAM256</frequency>
      <PID>500</PID>
      <tableId>66</tableId>
    </BCT>
    <standby>
      <dataSaveLevel>page</dataSaveLevel>
      <keyTimeout>15</keyTimeout>
      <monitor>no</monitor>
      <monitorFrequency>474M</monitorFrequency>
      <functionSet>
        <captureEMMCommand>no</captureEMMCommand>
        <EIT>no</EIT>
        <frontPanelTimeDisplay>0</frontPanelTimeDisplay>
        <frontPanelStatusDisplay>no</frontPanelStatusDisplay>
        <NITActual>no</NITActual>
        <programOrderRemind>no</programOrderRemind>
        <stbCardmatchCheck>no</stbCardmatchCheck>
        <TDT>no</TDT>
        <TOT>no</TOT>
      </functionSet>
    </standby>
    <softKeyboard>
      <arabic>yes</arabic>
      <arabic2English>1</arabic2English>
      <persian>yes</persian>
      <persian2English>no</persian2English>
      <spanish>yes</spanish>
      <moveClose>yes</moveClose>
      <directionKeyMode>1</directionKeyMode>
      <english>yes</english>
      <english2Russian>1</english2Russian>
      <english2Arabic>1</english2Arabic>
      <english2Persian>1</english2Persian>
      <french>yes</french>
      <russian>yes</russian>
      <russian2English>1</russian2English>
      <xoffset>-20</xoffset>
    </softKeyboard>
    <TTS>
      <roleitem><name>anna</name><sex>female</sex><language>en</language></roleitem>
      <roleitem><language>fr</language></roleitem>
      <roleitem/>
    </TTS>
    <userSet><normalUser><maxNum>5</maxNum></normalUser></userSet>
    <unlockedKey>40 41</unlockedKey>
    <VOD>
      <defaultserver>
        <name>srv</name>
        <VODMode>IP</VODMode>
        <tstvMode>IP</tstvMode>
        <User-Agent>box/1.0</User-Agent>
        <entranceUrl>http://vod.example/</entranceUrl>
        <EPGUrl>http://vod.example/epg</EPGUrl>
        <tstvlistUrl>http://vod.example/tstv</tstvlistUrl>
        <isSupportTSTV>1</isSupportTSTV>
      </defaultserver>
      <serverlist>
        <name>A</name>
        <mode>RTSP</mode>
        <name>B</name>
        <isSupportTSTV>1</isSupportTSTV>
        <tstvMode>IP</tstvMode>
      </serverlist>
    </VOD>
    <UI><path>/ui/main</path></UI>
  </applicationSet>
"""


def document(body, root='configuration', attributes='version="1.0"', prolog='<?xml version="1.0" encoding="UTF-8"?>\n'):
    attrs = ' ' + attributes if attributes else ''
    return f'{prolog}<{root}{attrs}>\n{body}</{root}>\n'


FULL = document('  <!-- every element of the four sections -->\n' + SYSTEM + IPNETWORK + DVBNETWORK + APPLICATIONSET)

ACCEPTED = {
    # Only the root and its version: every field keeps its default.
    'empty.xml': document(''),
    # Section names in another letter case, and an unknown section.
    'letter-case.xml': document('  <SYSTEM><timeZone>8</timeZone></SYSTEM>\n'
                                '  <DvbNetwork><networkType>cable</networkType></DvbNetwork>\n'
                                '  <network/>\n'),
    # A document with an internal DTD subset.
    'internal-dtd.xml': '<?xml version="1.0"?>\n<!DOCTYPE configuration [\n'
                        '  <!ELEMENT configuration ANY>\n  <!ENTITY zone "9">\n]>\n'
                        + document('  <system><timeZone>9</timeZone></system>\n', prolog=''),
}

REJECTED = {
    'capital-root.xml': document(SYSTEM, root='Configuration'),
    'version-1.00.xml': document(SYSTEM, attributes='version="1.00"'),
    'attribute-before-version.xml': document(SYSTEM, attributes='id="box" version="1.0"'),
    'no-version.xml': document(SYSTEM, attributes=''),
    'not-well-formed.xml': document(SYSTEM).replace('</system>', '</sys>'),
    'empty-file.xml': '',
}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    write(os.path.join(out, 'dvb-conf.xml'), FULL)
    for name, text in ACCEPTED.items():
        write(os.path.join(out, 'accepted', name), text)
    for name, text in REJECTED.items():
        write(os.path.join(out, 'rejected', name), text)


if __name__ == '__main__':
    main()
