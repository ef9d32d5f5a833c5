<?xml version="1.0" encoding="UTF-8"?>
<!-- Turns a package's outline ("outline" of nested "entry" elements with a
     "title" and an "href") into the app's table of contents ("toc" of nested
     "chapter" elements with a "title" and a "file"). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>
  <xsl:template match="/outline">
    <toc>
      <xsl:apply-templates select="entry"/>
    </toc>
  </xsl:template>
  <xsl:template match="entry">
    <chapter title="{normalize-space(@title)}">
      <xsl:if test="@href">
        <xsl:attribute name="file"><xsl:value-of select="@href"/></xsl:attribute>
      </xsl:if>
      <xsl:apply-templates select="entry"/>
    </chapter>
  </xsl:template>
  <xsl:template match="text()"/>
</xsl:stylesheet>
